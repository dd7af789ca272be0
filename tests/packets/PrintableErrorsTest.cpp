/*
 * Checks how the text of printed errors turns into PrintableErrorEvents, first for the publishing
 * function alone and then for whole packets. publishPrintableErrorEvent runs a print callback,
 * passes the callback's output text to the sink on the output stream and gathers its error text
 * into one event, provided the event manager has a subscriber. The packet tests execute a plugin
 * that throws whatever thrower() holds, then compare the events, the host's own prints and the
 * result in the reply. Context, run mode and feature can suppress the text. These settings live in
 * shared host state, which is why it is reset before they are set.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>

#include "Tolvarind/QException.hpp"
#include "Tolvarind/System.hpp"
#include "arrays/ErrorMode.hpp"
#include "fl/i18n/MessageCatalog.hpp"
#include "foundation/exception/Exception.hpp"
#include "interpreter/Output.hpp"
#include "nvutil/ScopedFactoryRegistration.hpp"
#include "nvutil/cmddistributor/IIPReply.hpp"
#include "nvutil/cmddistributor/IIPTypes.hpp"
#include "nvutil/cmddistributor/RequestIdAdapter.hpp"
#include "nvutil/eventmgr/EventMgrFactory.hpp"
#include "nvutil/io/PrintableErrorEvent.hpp"
#include "nvutil/vm/VirtualMachine.hpp"
#include "packets/PrintableErrors.hpp"
#include "queue/DefaultTzk.hpp"
#include "services/io/NVSink.hpp"
#include "services/io/NVStream.hpp"
#include "tzk/BaseTzkPlugin.hpp"
#include "tzk/DefaultPacketInfo.hpp"
#include "tzk/PrintableErrors.hpp"
#include "tzkhost/testing/Execution.hpp"
#include "tzkhost/testing/HostState.hpp"
#include "tzkhost/testing/Interpreter.hpp"
#include "tzkhost/testing/Replies.hpp"
#include "tzkhost/testing/Session.hpp"
#include "ut/InterruptMode.hpp"

using namespace tzk;
using nvutil::cmddistributor::RuntimeException;
using nvutil::io::PrintableErrorEvent;
using tzkhost::testing::Journal;

namespace {

// A sink whose buffer records every write and flush in the journal.
class RecordingSink : public services::io::NVSink {
  public:
    // Only block writes and synchronisations are recorded. A single character put with sputc would
    // go to the inherited overflow, which reports failure and leaves no entry.
    class Buffer : public std::basic_streambuf<char16_t> {
      protected:
        std::streamsize xsputn(char16_t const* text, std::streamsize count) override {
            // One entry per call, so the number of entries shows whether text arrived in one piece
            // or in several.
            Journal::append("sink write " +
                            fl::i18n::to_string(std::u16string_view(text, size_t(count))));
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
    // Leaves no trace in the journal, so a "sink sync" entry can only come from the buffer itself
    // being synchronised.
    void flush() override {}
    void setDirty(bool) override {}

  private:
    boost::shared_ptr<Buffer> buffer_ = boost::make_shared<Buffer>();
};

// Only the message varies. Status and identifier are fixed because the tests that use this do not
// look at them.
RuntimeException error(std::string message) {
    return RuntimeException(inExecutionStatus(2), std::move(message), "test:id", {}, {}, {}, false,
                            {});
}

class PrintableError : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        em_ = nvutil::eventmgr::createLocalEventMgr();
        // Without this subscription nothing would be published, so a test that replaces em_ has to
        // subscribe again.
        em_->subscribe(u"nvutil::io::PrintableErrorEvent");
    }

    // The texts of the printable-error events published on em_, in order.
    std::vector<std::u16string> texts() const {
        std::vector<std::u16string> out;
        for (auto const& p : em_->getPublications()) {
            auto const* e = dynamic_cast<PrintableErrorEvent const*>(p.event.get());
            // Events of other types may be on the same manager and do not count as printed errors.
            if (!e) continue;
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
    services::io::NVStream::NVOut().push(boost::make_shared<RecordingSink>());
    // The two kinds of text are interleaved on purpose: they must be separated and joined per
    // kind, giving "ac" for the sink and "bd" for the event.
    publish([] {
        interpreter::writeOutput(u"a");
        interpreter::writeError(u"b");
        interpreter::writeOutput(u"c");
        interpreter::writeError(u"d");
    });
    EXPECT_EQ(texts(), std::vector<std::u16string>{u"bd"});
    long const write = Journal::find("sink write ac");
    // A negative position means the entry was not found, and the checks that follow build on this
    // position.
    ASSERT_GE(write, 0);
    // The search starts at the write, and the synchronisation must be the very next entry, before
    // the event is published.
    EXPECT_EQ(Journal::find("sink sync", write), write + 1);
    EXPECT_GT(Journal::find("publish nvutil::io::PrintableErrorEvent"), write);
    // A single write shows that "a" and "c" were collected first and not passed on one by one.
    EXPECT_EQ(Journal::count("sink write"), 1u);

    // A cast to a reference throws on the wrong type, so no null check is needed before the fields
    // are read.
    auto const& event = dynamic_cast<PrintableErrorEvent const&>(*em_->getPublications()[0].event);
    EXPECT_EQ(event.getID(), IDType(1, 2));
    EXPECT_EQ(event.getRuntimeException().getMessage(), "boom");
}

TEST_F(PrintableError, OnlyTheFirstErrorTextMayBeEmpty) {
    // Writing an empty error text is different from writing none: this gives one event with empty
    // text, while the callbacks further down give no event at all.
    publish([] { interpreter::writeError(u""); });
    EXPECT_EQ(texts(), std::vector<std::u16string>{u""});

    // The first manager still holds the event from above, so the check for no events needs a new
    // one.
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
    // The missing sink affects the output text alone; the error text is still published.
    EXPECT_EQ(texts(), std::vector<std::u16string>{u"kept"});
    EXPECT_EQ(services::io::NVStream::NVOut().written(), u"");
}

TEST_F(PrintableError, NothingIsPublishedWithoutASubscriber) {
    // Left without a subscription on purpose, unlike em_ from the fixture.
    auto quiet = nvutil::eventmgr::createLocalEventMgr();
    publishPrintableErrorEvent(quiet, IDType(1, 2), error("x"),
                               [] { interpreter::writeError(u"e"); });
    EXPECT_EQ(quiet->getPublicationCount(), 0u);
    // Nor without an event manager.
    publishPrintableErrorEvent(nullptr, IDType(1, 2), error("x"),
                               [] { interpreter::writeError(u"e"); });
}

TEST_F(PrintableError, WithoutAnIdentifierTheCurrentRequestsIsUsed) {
    // Differs from the IDType(1, 2) used elsewhere, so the identifier in the event can only have
    // come from the adapter.
    nvutil::cmddistributor::RequestIdAdapter::setRequestId(IDType(7, 8));
    publishPrintableErrorEvent(em_, error("x"), [] { interpreter::writeError(u"e"); });
    ASSERT_EQ(em_->getPublications().size(), 1u);
    EXPECT_EQ(dynamic_cast<PrintableErrorEvent const&>(*em_->getPublications()[0].event).getID(),
              IDType(7, 8));
}

TEST(ProcessSession, ShutdownOptionIsUnsetWithoutASessionOrWhenZero) {
    tzkhost::testing::reset();
    EXPECT_TRUE(detail::isProcessSessionOptionUnset());
    // The second value is the one that counts here: 0 is treated like having no session, and 3
    // counts as set.
    tzkhost::testing::setProcessSession(bvn::SessionOptions{0, 0});
    EXPECT_TRUE(detail::isProcessSessionOptionUnset());
    tzkhost::testing::setProcessSession(bvn::SessionOptions{0, 3});
    EXPECT_FALSE(detail::isProcessSessionOptionUnset());
}

TEST(ErrorPrintingSuppression, ContextRunModeAndFeature) {
    tzkhost::testing::reset();
    EXPECT_TRUE(tzkhost::testing::isFeatureRegistered("tzk_do_not_print_errors"));
    // An empty runMode means that no process session is set at all, which is a different state
    // from a session with run mode 0.
    struct Case {
        bool vm;
        std::optional<int32_t> runMode;
        bool feature;
        bool suppressed;
    };
    for (Case const& c : std::vector<Case>{
             {false, std::nullopt, false, true},  // no virtual-machine context
             {false, 0, false, true},
             {true, std::nullopt, false, false},
             {true, 0, false, false},
             {true, 6, false, true},  // the run mode that prints no errors
             {true, 5, true, true},   // the feature
         }) {
        tzkhost::testing::reset();
        // Entered after the reset and left at the end of each pass, so one row's context is gone
        // before the next row resets the host.
        std::optional<nvutil::vm::VirtualMachineScope> scope;
        if (c.vm) scope.emplace(WylID(2), BvnID(2));
        if (c.runMode) tzkhost::testing::setProcessSession(bvn::SessionOptions{*c.runMode, 0});
        tzkhost::testing::setFeatureEnabled("tzk_do_not_print_errors", c.feature);
        EXPECT_EQ(detail::isErrorPrintingSuppressed(), c.suppressed)
            << c.vm << " " << c.runMode.value_or(-1) << " " << c.feature;
    }
}

namespace {

// What the plugin of the "throwing" type throws from its run.
std::function<void()>& thrower() {
    static std::function<void()> f;
    return f;
}

class ThrowingPlugin : public TzkPlugin<nvutil::cmddistributor::EvalIIP> {
  public:
    using TzkPlugin<nvutil::cmddistributor::EvalIIP>::TzkPlugin;
    std::unique_ptr<nvutil::cmddistributor::IIPResult> execute(inWorkSpace_tag* const) override {
        thrower()();
        // Reached only if the stored function returns instead of throwing.
        return createResult(boost::none);
    }
};

BaseTzkPlugin* createThrowingPlugin(PluginOptions options, WylID const&) {
    return new ThrowingPlugin(std::move(options));
}

// Packets whose runs fail, run in a virtual machine whose manager's event manager has a
// subscriber for printable errors.
class PacketErrors : public ::testing::Test {
  protected:
    void SetUp() override {
        tzkhost::testing::reset();
        tzkhost::testing::Interpreter::captureOutput();
        // Registered once per process and never deleted. SetUp runs many times, also by hand from
        // the loop below, and the type has to stay registered throughout.
        static auto* const registration = new nvutil::ScopedFactoryRegistration(
            PacketInfo::registerPlugin2("throwing", &createThrowingPlugin, false));
        (void)registration;
        // The context must be there before the manager that is created for it, and TearDown
        // releases the two in the opposite order.
        scope_.emplace(WylID(8), BvnID(1));
        tzk_ = DefaultTzk::create(WylID(8), BvnID(1));
        tzk_->getLocalEventMgr()->subscribe(u"nvutil::io::PrintableErrorEvent");
    }
    void TearDown() override {
        tzk_.reset();
        scope_.reset();
    }

    // Runs one packet whose plugin throws; returns its only result.
    boost::shared_ptr<nvutil::cmddistributor::IIPResult const> run(std::function<void()> f) {
        thrower() = std::move(f);
        // A number not used before lets repliesTo pick out this run's reply alone. SetUp leaves
        // the counter as it is, so it keeps rising through the loop below.
        ++request_;
        auto iip = boost::make_shared<nvutil::cmddistributor::EvalIIP const>(
            u"cmd", nvutil::cmddistributor::TzkStreamID{0}, "throwing");
        auto packet = DefaultPacketInfo::create(
            PluginOptions(iip, IDType(request_, 0), WylID(8), WhenToDequeue::DEQUEUE_AT_PROMPT,
                          u""),
            WylID(8), tzk_, tzk_->getLocalEventMgr(),
            foundation::msg_svc::exchange::Routing(foundation::msg_svc::exchange::Address("client"),
                                                   request_),
            {}, nullptr, false, false, boost::none, boost::none, false,
            std::chrono::milliseconds(-1), {}, {});
        EXPECT_TRUE(packet);
        // An interrupt may leave execute as an exception even though a reply was sent. Any other
        // exception would escape from here and fail the test, as those kinds have to end up in the
        // result.
        try {
            packet->execute(nullptr, nullptr, WhenToDequeue::DEQUEUE_AT_PROMPT);
        } catch (Tolvarind::System::InterruptException const&) {
        }
        auto const replies = tzkhost::testing::repliesTo(request_);
        EXPECT_EQ(replies.size(), 1u);
        // ASSERT macros return without a value and cannot be used in this function, so a wrong
        // number of replies gives an empty pointer, which the caller tests for.
        if (replies.size() != 1) return {};
        return dynamic_cast<nvutil::cmddistributor::IIPReply const&>(*replies[0].reply).getResult();
    }

    // The texts of the printable errors published so far.
    std::vector<std::u16string> texts() const {
        std::vector<std::u16string> out;
        for (auto const& p : tzk_->getLocalEventMgr()->getPublications()) {
            if (auto const* e = dynamic_cast<PrintableErrorEvent const*>(p.event.get()))
                out.push_back(e->getText());
        }
        return out;
    }

    std::optional<nvutil::vm::VirtualMachineScope> scope_;
    std::shared_ptr<DefaultTzk> tzk_;
    uint64_t request_ = 0;
};

std::u16string nomemText() {
    // Read from the catalog under the global locale, so the expected text follows the catalog's
    // wording and is not repeated here.
    return fl::i18n::MessageCatalog::get_message("NUVRAK:legacy_two_part", "nomem", {},
                                                 fl::i18n::KdLocale::global());
}

}  // namespace

// Runs eight kinds of failure under five causes, forty runs in all, and works out what to expect
// from the family and the cause instead of listing every pair.
TEST_F(PacketErrors, EachFailureKindUnderEachSuppressionCause) {
    // How a kind is reported: converted by the packet (always published, with an empty text when
    // suppressed), or printed by the host's interpreter-error or interrupt printer (published
    // only when printed; the error mode gates interpreter errors only).
    enum class Family { converted, interpreterError, interrupt };
    struct Kind {
        char const* name;
        std::function<void()> f;
        Family family;
        std::u16string text;  // the printed (and published) text when not suppressed
        int status;
        std::string identifier;  // of the result's error, checked when not empty
        std::string message;     // of the result's error, checked when not empty
    };
    auto const interruptText = fl::i18n::MessageCatalog::get_message(
        "NUVRAK:legacy_two_part", "interrupt", {}, fl::i18n::KdLocale::global());
    // Supplies both the thrown exception and its expected text; the identifier expected in the
    // result joins the two parts given here with a colon.
    foundation::core::except::MessageID const flushError("NUVRAK:FileIO", "FlushError");
    // The two char* rows differ in the pointer alone. A null one must not be read as text: the
    // message line is just empty, so the expected text ends in two line breaks.
    Kind const kinds[] = {
        {"char*", [] { throw "went wrong"; }, Family::converted,
         u"Caught unexpected \"char*\" Exception message is:\nwent wrong\n", 2, "", "went wrong"},
        {"null char*", [] { throw static_cast<char const*>(nullptr); }, Family::converted,
         u"Caught unexpected \"char*\" Exception message is:\n\n", 2, "", ""},
        {"std::exception", [] { throw std::runtime_error("x"); }, Family::converted,
         u"Caught \"std::exception\" Exception message is:\nx\n", 2, "", "x"},
        {"unknown", [] { throw 42; }, Family::converted,
         u"Caught unexpected exception of unknown type.\n", 2, "", ""},
        {"out of memory", [] { throw std::bad_alloc(); }, Family::converted, nomemText() + u"\n", 2,
         "", ""},
        {"interpreter error",
         [] {
             throw Tolvarind::QException::QExceptionEnvelope("t:e", u"bad thing", nullptr, false);
         },
         Family::interpreterError, u"bad thing\n", 2, "t:e", "bad thing"},
        {"host user exception",
         [flushError] {
             throw foundation::core::except::Exception<NUVRAK::FileIO::FlushError>(flushError);
         },
         Family::interpreterError, flushError.getText() + u"\n", 2, "NUVRAK:FileIO:FlushError", ""},
        {"interrupt", [] { throw Tolvarind::System::InterruptException(); }, Family::interrupt,
         interruptText + u"\n", 4, "", ""},
    };
    // Only the three in the middle suppress printing. none is the plain case, and errorMode0
    // silences interpreter errors but nothing else.
    enum class Cause { none, feature, runMode6, noContext, errorMode0 };
    std::pair<Cause, char const*> const causes[] = {{Cause::none, "none"},
                                                    {Cause::feature, "feature flag"},
                                                    {Cause::runMode6, "run mode 6"},
                                                    {Cause::noContext, "no context"},
                                                    {Cause::errorMode0, "error mode 0"}};

    for (Kind const& kind : kinds) {
        for (auto const& [cause, causeName] : causes) {
            SCOPED_TRACE(std::string(kind.name) + " / " + causeName);
            // The test framework calls these once per test, not once per pass. Calling them here
            // gives each pair a new manager with no earlier publications and drops the settings of
            // the cause before.
            TearDown();
            SetUp();
            if (cause == Cause::feature)
                tzkhost::testing::setFeatureEnabled("tzk_do_not_print_errors", true);
            if (cause == Cause::runMode6)
                tzkhost::testing::setProcessSession(bvn::SessionOptions{6, 0});
            // Ended only now because the manager was created inside the context; the packet then
            // runs with a manager but without a context.
            if (cause == Cause::noContext) scope_.reset();
            if (cause == Cause::errorMode0) matrix::setErrorMode(0);

            bool const suppressed =
                cause == Cause::feature || cause == Cause::runMode6 || cause == Cause::noContext;
            // For example, with error mode 0 nothing is suppressed, yet an interpreter error is
            // not printed and so gives no event. A std::exception or an interrupt in the same mode
            // still gives its full text.
            bool const printed = !suppressed && !(kind.family == Family::interpreterError &&
                                                  cause == Cause::errorMode0);
            std::vector<std::u16string> expectedEvents;
            if (kind.family == Family::converted) {
                // A converted error gives one event either way: under run mode 6 the
                // "std::exception" row expects a single event with empty text, not an empty list.
                expectedEvents.push_back(suppressed ? u"" : kind.text);
            } else if (printed) {
                expectedEvents.push_back(kind.text);
            }

            // The host takes interrupts around the run (as its prompt does).
            utInterruptMode const interrupts(utInterruptMode::on);
            auto const result = run(kind.f);
            EXPECT_EQ(texts(), expectedEvents);
            // Adds up the host's two printers, since a kind uses at most one of them. Converted
            // errors are worded by the packet and must leave both at zero even when their text is
            // published.
            size_t const hostPrints = Journal::count("errorrecovery print") +
                                      Journal::count("qexception print interrupt");
            EXPECT_EQ(hostPrints, kind.family != Family::converted && printed ? 1u : 0u);
            // Whatever is printed, the result carries the error.
            ASSERT_TRUE(result && result->getError());
            // The status does not depend on the cause: 4 for the interrupt and 2 for the other
            // kinds, also when nothing was printed.
            EXPECT_EQ(result->getStatus(), kind.status);
            if (!kind.identifier.empty()) {
                EXPECT_EQ(result->getError()->getIdentifier(), kind.identifier);
            }
            if (!kind.message.empty()) {
                EXPECT_EQ(result->getError()->getMessage(), kind.message);
            }
        }
    }
}
