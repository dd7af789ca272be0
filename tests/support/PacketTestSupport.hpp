#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "queue/DefaultTzk.hpp"
#include "tzk/DefaultPacketInfo.hpp"

namespace tzktest {

// Builds packet objects of one queue manager the way enqueue does, with the requester's routing
// numbered by request, and reads what the requester got back.
class PacketTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    struct Request {
        uint64_t number = 1;  // the routing's request number
        tzk::IDType id{1, 1};
        std::function<boost::any()> task;  // the packaged task; empty: none
        std::u16string source = u"task";
        std::string pluginType = "packaged_task, no wyl";
        capabilities::CapabilityList capabilities;
        std::shared_ptr<nvutil::cmddistributor::Impersonable> impersonator;
        boost::optional<uint64_t> rows;
        boost::optional<uint64_t> cols;
        bool allowAutoCancel = false;
        std::chrono::milliseconds maxRunTime{-1};
        boost::shared_ptr<nvutil::cmddistributor::IIP::EventMgrBypass> bypass;
        bool bypassMustFlush = false;
        bool flushSparingly = false;  // the requester's okToFlushSparingly
    };

    boost::shared_ptr<tzk::DefaultPacketInfo> make(Request const& request);
    // A packet of a task, numbered by id and request.
    boost::shared_ptr<tzk::DefaultPacketInfo> task(uint64_t n, std::function<boost::any()> f = {});

    // Subscribes to every event of the manager's local event manager.
    void subscribeAll();

    // The replies sent to a request.
    std::vector<nvutil::cmddistributor::IIPReply const*> replies(uint64_t number) const;
    // The result of the only reply to a request (fails the test otherwise).
    boost::shared_ptr<nvutil::cmddistributor::IIPResult const> onlyResult(uint64_t number) const;

    // Index of the first journal entry that contains text, from 'from'; -1 when none.
    static long journalIndex(std::string const& text, long from = 0);
    static size_t journalCount(std::string const& text);

    std::shared_ptr<tzk::DefaultTzk> tzk_;
};

}  // namespace tzktest
