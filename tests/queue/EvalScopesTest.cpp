// The evaluation-function stack.
#include "EnqueueTestSupport.hpp"
#include "plugins/InternalEvalCall.hpp"

namespace enqtest {
namespace {

class EvalScopesTest : public QueueFixture {
  protected:
    // The functions under test never touch the plugin they are handed: any storage will do.
    InternalEvalPlugin& plugin() { return *reinterpret_cast<InternalEvalPlugin*>(storage_); }
    // Whether a stack element is the default, which evaluates through the plugin itself.
    static bool isDefault(EvalFunction const& f) {
        auto const* target = f.target<decltype(&detail::evalWithLocalReturn)>();
        return target != nullptr && *target == &detail::evalWithLocalReturn;
    }
    size_t depth() const { return DefaultTzkTestAccess::evalDepth(*tzk_); }

    alignas(std::max_align_t) unsigned char storage_[64] = {};
};

TEST_F(EvalScopesTest, TheDefaultFunctionStaysAtTheBottom) {
    EXPECT_EQ(depth(), 1u);
    EXPECT_TRUE(isDefault(tzk_->getEvalFunction()));
    // Unbalanced exits never leave the stack without a function.
    tzk_->exitEvalScope(false);
    tzk_->exitEvalScope(false);
    EXPECT_EQ(depth(), 1u);
    EXPECT_TRUE(isDefault(tzk_->getEvalFunction()));
}

TEST_F(EvalScopesTest, APushedFunctionGetsTheTextAndWorkspaceButNotThePlugin) {
    std::u16string seenText;
    inWorkSpace_tag* seenWorkspace = nullptr;
    tzk_->pushEvalFunction([&](std::u16string const& text, inWorkSpace_tag* const ws) {
        seenText = text;
        seenWorkspace = ws;
        return inExecutionStatus{7};
    });
    auto* const workspace = reinterpret_cast<inWorkSpace_tag*>(storage_ + 8);

    EXPECT_EQ(tzk_->getEvalFunction()(plugin(), u"a = 1", workspace), inExecutionStatus{7});
    EXPECT_EQ(seenText, u"a = 1");
    EXPECT_EQ(seenWorkspace, workspace);

    // An empty function pushes the default one.
    tzk_->pushEvalFunction(InterpreterEvalFunction());
    EXPECT_EQ(depth(), 3u);
    EXPECT_TRUE(isDefault(tzk_->getEvalFunction()));
    tzk_->exitEvalScope(false);
    EXPECT_FALSE(isDefault(tzk_->getEvalFunction()));
}

TEST_F(EvalScopesTest, ScopesTellTheActivePacketOnlyWhenAsked) {
    // Without an active packet there is nobody to tell.
    tzk_->enterEvalScope(InterpreterEvalFunction(), true);
    tzk_->exitEvalScope(true);

    auto const packet = FakePacket::make("a", IDType(1, 0));
    DefaultTzkTestAccess::pushExecuting(
        *tzk_, TzkQueueEntry(WTD::DEQUEUE_AT_PROMPT, packet, u"", u"", {}));
    tzk_->enterEvalScope(InterpreterEvalFunction(), false);
    tzk_->exitEvalScope(false);
    EXPECT_EQ(journalCount("packet a "), 0u);

    tzk_->enterEvalScope(InterpreterEvalFunction(), true);
    EXPECT_EQ(depth(), 2u);
    tzk_->exitEvalScope(true);
    EXPECT_EQ(depth(), 1u);
    EXPECT_EQ(journalCount("packet a enterNestedEvaluation"), 1u);
    EXPECT_EQ(journalCount("packet a exitNestedEvaluation"), 1u);
    EXPECT_LT(tzkhost::testing::Journal::find("packet a enterNestedEvaluation"),
              tzkhost::testing::Journal::find("packet a exitNestedEvaluation"));
}

}  // namespace
}  // namespace enqtest
