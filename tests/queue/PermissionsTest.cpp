// The permission to run and the debugger-active test of a queue manager.
#include "EnqueueTestSupport.hpp"
#include "nvutil/utils/TzkPermissionsToRunChangedEvent.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Logging.hpp"

namespace enqtest {
namespace {

using nvutil::utils::TzkPermissionsToRunChangedEvent;

class PermissionsTest : public QueueFixture {
  protected:
    // The permissions-changed events published so far, as their "runs all" values.
    std::vector<bool> changes() {
        std::vector<bool> out;
        for (auto const& p : tzk_->getLocalEventMgr()->getPublications()) {
            auto const e =
                boost::dynamic_pointer_cast<TzkPermissionsToRunChangedEvent const>(p.event);
            // The cast yields null for a publication of another event type, so unrelated events
            // don't disturb the expected sequence.
            if (!e) continue;
            EXPECT_EQ(p.flag, 1u);
            out.push_back(e->getRunsAll());
        }
        return out;
    }
    static std::vector<std::string> tracedPermissions() {
        std::vector<std::string> out;
        for (auto const& e : tzkhost::testing::traceEvents()) {
            if (e.event == "setPermission") out.push_back(e.members.at("permission").asString());
        }
        return out;
    }
};

TEST_F(PermissionsTest, EveryChangeAndOnlyAChangeIsAnnounced) {
    tzkhost::testing::setTraceEnabled(true);
    EXPECT_FALSE(tzk_->isBootstrapOnly());
    EXPECT_FALSE(tzk_->isPrewarmAndBootstrapOnly());

    tzk_->setPermissionLevel(ALL);
    // The manager starts at ALL, so setting ALL again publishes nothing, though the call is still
    // traced.
    EXPECT_TRUE(changes().empty());
    tzk_->setPermissionLevel(BOOTSTRAP_ONLY);
    EXPECT_TRUE(tzk_->isBootstrapOnly());
    tzk_->setPermissionLevel(BOOTSTRAP_ONLY);
    tzk_->setPermissionLevel(PREWARM_AND_BOOTSTRAP_ONLY);
    EXPECT_TRUE(tzk_->isPrewarmAndBootstrapOnly());
    EXPECT_FALSE(tzk_->isBootstrapOnly());
    tzk_->setPermissionLevel(ALL);

    // Five calls give three events: the first ALL and the repeated BOOTSTRAP_ONLY change nothing.
    // Both restricted levels report false, so the move between them shows as a second false.
    EXPECT_EQ(changes(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(tracedPermissions(),
              (std::vector<std::string>{"all", "bootstrap only", "bootstrap only",
                                        "prewarm and bootstrap only", "all"}));
}

TEST_F(PermissionsTest, ALevelOutsideTheThreeIsRefusedBeforeAnythingHappens) {
    tzkhost::testing::setTraceEnabled(true);
    tzk_->setPermissionLevel(BOOTSTRAP_ONLY);
    // Taken after a valid change, so that the refused call is compared with non-empty records.
    size_t const published = tzk_->getLocalEventMgr()->getPublications().size();
    size_t const traced = tzkhost::testing::traceEvents().size();

    EXPECT_THROW(tzk_->setPermissionLevel(static_cast<PermissionToRun>(3)), std::invalid_argument);

    EXPECT_TRUE(tzk_->isBootstrapOnly());
    EXPECT_EQ(tzk_->getLocalEventMgr()->getPublications().size(), published);
    EXPECT_EQ(tzkhost::testing::traceEvents().size(), traced);
}

TEST_F(PermissionsTest, TheContextsOwnDebuggerFlagAnswersForEveryPacket) {
    tzkhost::testing::Interpreter::setDebuggerActive(wylid_, true);
    WylID const other(wylid_.value + 1);
    tzkhost::testing::Interpreter::setDebuggerActive(other, false);
    // The other context's flag is false, so true can only come from the manager's own context.
    EXPECT_TRUE(tzk_->isDebuggerCurrentlyActive(other));
    tzkhost::testing::Interpreter::setDebuggerActive(wylid_, false);
    EXPECT_FALSE(tzk_->isDebuggerCurrentlyActive(wylid_));
}

TEST_F(PermissionsTest, WithoutItsOwnFlagTheManagerAsksTheHostForThePacketsContext) {
    // Must precede create(), so that the new manager finds no flag of its own to use.
    tzkhost::testing::Interpreter::setDebuggerActiveRefAvailable(false);
    auto const bare = DefaultTzk::create(WylID(wylid_.value + 100), BvnID(1));
    WylID const other(wylid_.value + 1);
    tzkhost::testing::Interpreter::setDebuggerActive(other, true);
    EXPECT_TRUE(bare->isDebuggerCurrentlyActive(other));
    // Nothing set this context active, so the answer follows the id passed in.
    EXPECT_FALSE(bare->isDebuggerCurrentlyActive(bare->getWylID()));
    bare->shutdown();
}

bool activeForOddContexts(WylID id) {
    return id.value % 2 == 1;
}

TEST_F(PermissionsTest, TheInterfacesOwnTestUsesTheInstalledPredicate) {
    TzkQE& qe = *tzk_;
    // The qualified call bypasses virtual dispatch and so reaches the base implementation, which
    // answers false while no predicate is installed.
    EXPECT_FALSE(qe.TzkQE::isDebuggerCurrentlyActive(WylID(1)));
    TzkQE::setIsDebuggerActivePtr(&activeForOddContexts);
    EXPECT_TRUE(qe.TzkQE::isDebuggerCurrentlyActive(WylID(1)));
    EXPECT_FALSE(qe.TzkQE::isDebuggerCurrentlyActive(WylID(2)));
    // The predicate is static state that would outlive this test; null restores the false answer
    // even for odd ids.
    TzkQE::setIsDebuggerActivePtr(nullptr);
    EXPECT_FALSE(qe.TzkQE::isDebuggerCurrentlyActive(WylID(1)));
}

}  // namespace
}  // namespace enqtest
