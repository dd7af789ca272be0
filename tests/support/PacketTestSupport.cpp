/*
 * Runs real packet objects against a manager made for each test and reads back what they sent. A
 * test fills a Request, make turns it into a packet whose routing carries the request's number,
 * and replies and onlyResult find the answers by that number. The journal lookups cover effects
 * that are not replies.
 */
#include "PacketTestSupport.hpp"

#include <boost/make_shared.hpp>

#include "foundation/msg_svc/eventmgr/EventMgr.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Replies.hpp"

namespace tzktest {

using nvutil::cmddistributor::IIPReply;

void PacketTest::SetUp() {
    tzkhost::testing::reset();
    tzk_ = tzk::DefaultTzk::create(tzk::WylID(5), tzk::BvnID(1));
}

void PacketTest::TearDown() {
    tzk_.reset();
}

boost::shared_ptr<tzk::DefaultPacketInfo> PacketTest::make(Request const& r) {
    // No task becomes a default-constructed Function, so the result does not depend on how an
    // empty std::function would convert.
    auto iip = boost::make_shared<nvutil::cmddistributor::PackagedTaskIIP>(
        r.task ? nvutil::cmddistributor::PackagedTaskIIP::Function(r.task)
               : nvutil::cmddistributor::PackagedTaskIIP::Function(),
        r.pluginType, tzk::TzkStreamID{0}, r.source);
    // The flush flag has an effect only together with a bypass; alone it is ignored.
    if (r.bypass) iip->setEventMgrBypass(r.bypass, r.bypassMustFlush);
    tzk::PluginOptions options(iip, r.id, tzk_->getWylID(), tzk::WhenToDequeue::DEQUEUE_AT_PROMPT,
                               u"");
    auto packet = tzk::DefaultPacketInfo::create(
        options, tzk_->getWylID(), tzk_, tzk_->getLocalEventMgr(),
        foundation::msg_svc::exchange::Routing(foundation::msg_svc::exchange::Address("client"),
                                               r.number),
        r.capabilities, r.impersonator, r.flushSparingly, false, r.rows, r.cols, r.allowAutoCancel,
        r.maxRunTime, {}, {});
    // Gives an empty pointer when creation returned nothing or a packet of another class.
    return boost::dynamic_pointer_cast<tzk::DefaultPacketInfo>(packet);
}

boost::shared_ptr<tzk::DefaultPacketInfo> PacketTest::task(uint64_t n,
                                                           std::function<boost::any()> f) {
    Request r;
    r.number = n;
    // One number serves for both halves of the identifier and for the request: task(3) has the
    // identifier {3, 3} and is answered under replies(3).
    r.id = tzk::IDType(n, n);
    r.task = std::move(f);
    return make(r);
}

void PacketTest::subscribeAll() {
    tzk_->getLocalEventMgr()->subscribe(u"foundation::msg_svc::eventmgr::BaseEvent");
}

std::vector<IIPReply const*> PacketTest::replies(uint64_t number) const {
    std::vector<IIPReply const*> out;
    // A reply of another type stays in the list as a null pointer, so the size still counts every
    // reply. The pointers own nothing and rely on the host's record to keep the replies alive.
    for (auto const& r : tzkhost::testing::repliesTo(number))
        out.push_back(dynamic_cast<IIPReply const*>(r.reply.get()));
    return out;
}

boost::shared_ptr<nvutil::cmddistributor::IIPResult const> PacketTest::onlyResult(
    uint64_t number) const {
    auto const all = replies(number);
    // EXPECT is used because ASSERT macros only work in functions returning void. Execution goes
    // on after a failure, so the next line must guard the access to the first element.
    EXPECT_EQ(all.size(), 1u) << "replies to request " << number;
    if (all.size() != 1 || all[0] == nullptr) return {};
    return all[0]->getResult();
}

long PacketTest::journalIndex(std::string const& text, long from) {
    auto const entries = tzkhost::testing::Journal::entries();
    // To check an order, pass the previous hit plus one: after a hit at 4 the search starts at 5.
    // A miss gives -1, and adding one restarts it at entry 0, so check for a miss first.
    for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < entries.size(); ++i)
        if (entries[i].find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
}

size_t PacketTest::journalCount(std::string const& text) {
    size_t n = 0;
    // Counts entries, not occurrences: an entry containing the text twice adds one.
    for (auto const& e : tzkhost::testing::Journal::entries())
        n += e.find(text) != std::string::npos ? 1 : 0;
    return n;
}

}  // namespace tzktest
