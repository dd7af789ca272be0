/*
 * Checks where text goes when a callback prints during error reporting: error text must become an
 * event on the event manager, ordinary text must reach the output stream's sink. The fixture
 * subscribes a fresh event manager, publish runs the callback against it and texts reads the
 * published events back. A journal shared by the sink and the host gives the order of writes,
 * flushes and publications. The last test is separate and tabulates when error printing is
 * suppressed altogether.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "PrintableErrors.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "interpreter/Output.hpp"
#include "nvutil/cmddistributor/RequestIdAdapter.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/io/PrintableErrorEvent.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "services/io/NVSink.hpp"
#include "services/io/NVStream.hpp"
#include "tzk/PrintableErrors.hpp"
#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Session.hpp"

using namespace tzk;
using nvutil::cmddistributor::RuntimeException;
using nvutil::io::PrintableErrorEvent;
using tzkhost::testing::Journal;

namespace {

// A sink whose buffer records every write and flush in the journal.
class RecordingSink : public services::io::NVSink {
  public:
    // Sets up no put area, so text put as a block arrives in xsputn as one call and each block
    // gives exactly one journal entry.
    class Buffer : public std::basic_streambuf<char16_t> {
      protected:
        std::streamsize xsputn(char16_t const* text, std::streamsize count) override {
            Journal::append("sink write " +
                            fl::i18n::to_string(std::u16string_view(text, size_t(count))));
            // Claims every character as taken; a smaller count would make an output stream on top
            // of this buffer report a failed write.
            return count;
        }
        int sync() override {
            Journal::append("sink sync");
            return 0;
        }
    };
    boost::shared_ptr<std::basic_streambuf<char16_t>> getUnicodeOutStreamBuffer() override {
        return buffer_;
    }
    // Leaves no journal entry, so a "sink sync" entry can come only from the buffer's sync.
    void flush() override {}
    void setDirty(bool) override {}

  private:
    boost::shared_ptr<Buffer> buffer_ = boost::make_shared<Buffer>();
};

// Only the message varies between callers, which lets a test recognise its own error in a
// published event.
RuntimeException error(std::string message) {
    return RuntimeException(inExecutionStatus(2), std::move(message), "test:id", {}, {}, {}, false,
                            {});
}

class PrintableError : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first because sinks sit on a process-wide stream: a sink pushed by one test must
        // be gone when another asserts an empty sink stack.
        tzkhost::testing::reset();
        em_ = nvutil::eventmgr::createLocalEventMgr();
        // Without this subscription publishPrintableErrorEvent publishes nothing and texts would
        // stay empty in every test.
        em_->subscribe(u"nvutil::io::PrintableErrorEvent");
    }

    // The texts of the printable-error events published on em_, in order.
    std::vector<std::u16string> texts() const {
        std::vector<std::u16string> out;
        for (auto const& p : em_->getPublications()) {
            auto const* e = dynamic_cast<PrintableErrorEvent const*>(p.event.get());
            if (!e) continue;
            // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not
            // compile in a function that returns a vector.
            EXPECT_EQ(p.flag, 0u);
            out.push_back(e->getText());
        }
        return out;
    }

    void publish(std::function<void()> print) {
        publishPrintableErrorEvent(em_, IDType(1, 2), error("boom"), print);
    }

    boost::shared_ptr<EventMgr> em_;
};

}  // namespace

TEST_F(PrintableError, OutputGoesToTheSinkAndErrorTextBecomesOneEvent) {
    services::io::NVStream::NVOut().pushSink(std::make_shared<RecordingSink>());
    // The writes alternate on purpose. Output a and c must be gathered to "ac" and errors b and d
    // to "bd", so each kind keeps its own order although the interleaving is lost.
    publish([] {
        interpreter::writeOutput(u"a");
        interpreter::writeError(u"b");
        interpreter::writeOutput(u"c");
        interpreter::writeError(u"d");
    });
    EXPECT_EQ(texts(), std::vector<std::u16string>{u"bd"});
    long const write = Journal::find("sink write ac");
    ASSERT_GE(write, 0);
    // The flush must directly follow the write, with no journal entry between them, and the event
    // below comes later than both the write and this flush.
    EXPECT_EQ(Journal::find("sink sync", write), write + 1);
    EXPECT_GT(Journal::find("publish nvutil::io::PrintableErrorEvent"), write);
    EXPECT_EQ(Journal::count("sink write"), 1u);

    auto const& event = dynamic_cast<PrintableErrorEvent const&>(*em_->getPublications()[0].event);
    EXPECT_EQ(event.getID(), IDType(1, 2));
    EXPECT_EQ(event.getRuntimeException().getMessage(), "boom");
}

TEST_F(PrintableError, OnlyTheFirstErrorTextMayBeEmpty) {
    // Writing an empty error text still counts as error text, unlike the callbacks below that
    // write no error text at all.
    publish([] { interpreter::writeError(u""); });
    EXPECT_EQ(texts(), std::vector<std::u16string>{u""});

    // A new event manager drops the publication made above, and it needs its own subscription, or
    // the empty result below would prove nothing.
    em_ = nvutil::eventmgr::createLocalEventMgr();
    em_->subscribe(u"nvutil::io::PrintableErrorEvent");
    publish([] { interpreter::writeOutput(u"only output"); });
    publish([] {});
    EXPECT_TRUE(texts().empty());
}

TEST_F(PrintableError, WithoutASinkOutputGoesNowhere) {
    ASSERT_TRUE(services::io::NVStream::NVOut().getStack().empty());
    publish([] {
        interpreter::writeOutput(u"lost");
        interpreter::writeError(u"kept");
    });
    EXPECT_EQ(texts(), std::vector<std::u16string>{u"kept"});
    // The stream itself must not keep the text either, so "lost" cannot turn up in a sink that is
    // pushed later.
    EXPECT_EQ(services::io::NVStream::NVOut().written(), u"");
}

TEST_F(PrintableError, NothingIsPublishedWithoutASubscriber) {
    // Deliberately has no subscription, in contrast to em_.
    auto quiet = nvutil::eventmgr::createLocalEventMgr();
    publishPrintableErrorEvent(quiet, IDType(1, 2), error("x"),
                               [] { interpreter::writeError(u"e"); });
    EXPECT_EQ(quiet->getPublicationCount(), 0u);
    // Nor without an event manager.
    publishPrintableErrorEvent(nullptr, IDType(1, 2), error("x"),
                               [] { interpreter::writeError(u"e"); });
}

TEST_F(PrintableError, WithoutAnIdentifierTheCurrentRequestsIsUsed) {
    // Differs from the IDType(1, 2) that the fixture's publish passes, so the event can have got
    // 7, 8 only from the current request.
    nvutil::cmddistributor::RequestIdAdapter::setRequestId(IDType(7, 8));
    publishPrintableErrorEvent(em_, error("x"), [] { interpreter::writeError(u"e"); });
    ASSERT_EQ(em_->getPublications().size(), 1u);
    EXPECT_EQ(dynamic_cast<PrintableErrorEvent const&>(*em_->getPublications()[0].event).getID(),
              IDType(7, 8));
}

TEST(ErrorPrintingSuppression, ContextRunModeAndFeature) {
    tzkhost::testing::reset();
    // Checked before any case sets the feature, so that setting it cannot be what registered it.
    EXPECT_TRUE(tzkhost::testing::isFeatureRegistered("tzk_do_not_print_errors"));
    struct Case {
        bool vm;
        std::optional<int32_t> runMode;
        bool feature;
        bool suppressed;
    };
    // Neighbouring rows isolate one cause: with run mode 0, only the missing context turns false
    // into true, and with a context, only the change from run mode 0 to 6 does.
    for (Case const& c : std::vector<Case>{
             {false, std::nullopt, false, true},  // no virtual-machine context
             {false, 0, false, true},
             {true, std::nullopt, false, false},
             {true, 0, false, false},
             {true, 6, false, true},  // the run mode that prints no errors
             {true, 5, true, true},   // the feature
         }) {
        tzkhost::testing::reset();
        // Optional so that only some cases enter a context; it is left at the end of each pass,
        // before the next reset.
        std::optional<nvutil::vm::VirtualMachineScope> scope;
        if (c.vm) scope.emplace(WylID(2), BvnID(2));
        if (c.runMode) tzkhost::testing::setProcessSession(bvn::SessionOptions{*c.runMode, 0});
        tzkhost::testing::setFeatureEnabled("tzk_do_not_print_errors", c.feature);
        EXPECT_EQ(detail::isErrorPrintingSuppressed(), c.suppressed)
            << c.vm << " " << c.runMode.value_or(-1) << " " << c.feature;
    }
}
