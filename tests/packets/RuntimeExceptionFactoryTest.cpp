/*
 * Checks how thrown C++ and framework exceptions become a RuntimeException record with a status,
 * message, identifier and flag. Exceptions take two paths: they are thrown and caught by a
 * catch-all that calls transformCurrentExceptionToRuntimeException(), or handed directly to a
 * createRuntimeException() overload. The second path returns an optional, so it can say "no
 * runtime error" with an empty result, where the first gives a record with status 0. Several
 * helper types inherit from more than one base, so more than one handler fits them and the
 * resulting status tells which one was taken.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "fl/i18n/MessageCatalog.hpp"
#include "tzk/CommandLineParserException.hpp"
#include "tzk/RuntimeExceptionFactory.hpp"

namespace {

namespace cmd = nvutil::cmddistributor;
namespace except = foundation::core::except;
using Tolvarind::QException::InterruptExceptionEnvelope;
using Tolvarind::QException::QExceptionEnvelope;

// Fills just the status, message and identifier; the other arguments stay empty and the flag is
// false. The record row of the transform table relies on that when it expects getFlag() to be
// false.
cmd::RuntimeException makeRecord(int status, std::string message, std::string identifier = {}) {
    return cmd::RuntimeException(inExecutionStatus{status}, std::move(message),
                                 std::move(identifier), {}, {}, {}, false, {});
}

// Converts itself to status 9 with the message "own conversion".
struct OwnConversion : cmd::ConvertibleToRuntimeException {
    cmd::RuntimeException getRuntimeException() const override {
        // Status 9 comes from nowhere else in these tests, so a 9 in a result proves that
        // getRuntimeException() was called and no handler chose the status itself.
        return makeRecord(9, "own conversion");
    }
};

// Fits both the record handler and the conversion handler. Status 7 in the result means the thrown
// record was kept as it is; 9 would mean it was asked to convert itself.
struct ConvertibleRecord : cmd::RuntimeException, OwnConversion {
    ConvertibleRecord() : cmd::RuntimeException(makeRecord(7, "the record itself")) {}
};

// Can be caught as a std::exception or as a convertible. Treated as a plain std::exception it
// would give status 2 and "what text"; the tests expect 9 instead.
struct ConvertibleStdError : std::runtime_error, OwnConversion {
    ConvertibleStdError() : std::runtime_error("what text") {}
};

// Fits the interrupt handler and the conversion handler. The transform table expects status 4, so
// the interrupt handler has to be tried before the conversion.
struct ConvertibleInterruptEnvelope : InterruptExceptionEnvelope, OwnConversion {};

// The two texts differ on purpose: only the Unicode one ends in U+00E9. A message ending in the
// UTF-8 bytes C3 A9 therefore comes from GetUnicodeMessageTxt(), not from what().
struct UserError : except::IUserException {
    char const* what() const noexcept override { return "user text"; }
    std::string GetID() const override { return "test:user"; }
    std::u16string GetUnicodeMessageTxt() const override { return u"user text \u00e9"; }
};

// Seen through an IUserException reference or pointer, its static type does not show that it can
// convert itself. Status 9 is possible only if the code looks at the dynamic type.
struct ConvertibleUserError : UserError, OwnConversion {};

// The record for a bad_alloc must carry the catalog's text, so this what() text has to be absent
// from the result.
struct BadAllocWithText : std::bad_alloc {
    char const* what() const noexcept override { return "not this text"; }
};

// Fails while another exception is already being handled, which shows what transform() does when
// the conversion itself throws.
struct ThrowingConversion : cmd::ConvertibleToRuntimeException {
    cmd::RuntimeException getRuntimeException() const override {
        throw std::logic_error("conversion failed");
    }
};

// Looks the expected text up at run time under the global locale instead of spelling it out, so
// the comparisons follow the catalog.
std::string outOfMemoryText() {
    return fl::i18n::to_string(fl::i18n::MessageCatalog::get_message(
        "NUVRAK:legacy_two_part", "nomem", {}, fl::i18n::KdLocale::global()));
}

// Takes the expected text from a default-built envelope, so the interrupt rows check that a record
// carries that text without fixing its wording.
std::string interruptText() {
    return InterruptExceptionEnvelope().GetPrintableException().what();
}

// The function under test takes no argument and works on the exception being handled, so it must
// be called inside the catch block. If it throws in turn, that exception leaves transform(),
// because a handler does not catch what is thrown from within itself.
cmd::RuntimeException transform(std::function<void()> const& raise) {
    try {
        raise();
    } catch (...) {
        return tzk::transformCurrentExceptionToRuntimeException();
    }
    // Reached only when raise() returns normally. ADD_FAILURE() is used because FAIL() contains a
    // plain return, which does not compile in a function that returns a value.
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// One row: what to throw and the fields expected in the record. The flag has no column because the
// loop expects false for each row.
struct TransformCase {
    char const* name;
    std::function<void()> raise;
    int status;
    std::string message;
    std::string identifier;
};

}  // namespace

// Each row belongs to the first handler that fits; the overlap rows show the order.
TEST(RuntimeExceptionFactory, TransformTakesTheFirstHandlerThatFits) {
    // The overlap rows fix the order: a record comes before its conversion (7, not 9), an
    // interrupt envelope before its conversion (4, not 9), and a conversion before std::exception
    // (9, not 2). Debugger control and a debug quit that was not activated still yield a record
    // here, with status 0 and no text.
    TransformCase const cases[] = {
        {"record", [] { throw makeRecord(5, "plain", "id"); }, 5, "plain", "id"},
        {"record that is convertible too", [] { throw ConvertibleRecord(); }, 7,
         "the record itself", ""},
        // A fatal error is also a user exception; the user path would carry its identifier.
        {"fatal", [] { throw Tolvarind::System::FatalException("fatal text"); }, 2, "fatal text",
         ""},
        {"activated debug quit", [] { throw Tolvarind::lxe::DebugQuitException(true); }, 3, "", ""},
        {"debug quit not activated", [] { throw Tolvarind::lxe::DebugQuitException(false); }, 0, "",
         ""},
        {"debugger control", [] { throw Tolvarind::lxe::LxeDebugException(); }, 0, "", ""},
        {"handled error",
         [] {
             // The wrapper holds the user error by shared pointer. The expected identifier
             // "test:user" is that of the held error, so the record is made from it and not from
             // the wrapper.
             throw Tolvarind::lxe::PostHandledErrorException(
                 boost::shared_ptr<except::IUserException const>(new UserError));
         },
         2, "user text \xc3\xa9", "test:user"},
        {"handled convertible error",
         [] {
             // The pointer type names only IUserException, yet 9 is expected: the held error's own
             // conversion is preferred to the status 2 of the plain user error above.
             throw Tolvarind::lxe::PostHandledErrorException(
                 boost::shared_ptr<except::IUserException const>(new ConvertibleUserError));
         },
         9, "own conversion", ""},
        {"interrupt envelope that is convertible too", [] { throw ConvertibleInterruptEnvelope(); },
         4, interruptText(), "NUVRAK:legacy_two_part:interrupt"},
        {"interrupt", [] { throw Tolvarind::System::InterruptException(); }, 4, interruptText(),
         "NUVRAK:legacy_two_part:interrupt"},
        {"convertible std error", [] { throw ConvertibleStdError(); }, 9, "own conversion", ""},
        {"parse error",
         [] { throw tzk::CommandLineParserException(u"a=+\n", "parse:bad", u"Bad syntax.", 2); }, 2,
         "Bad syntax.", "parse:bad"},
        {"user error", [] { throw UserError(); }, 2, "user text \xc3\xa9", "test:user"},
        {"envelope", [] { throw QExceptionEnvelope("env:id", u"envelope text", nullptr, false); },
         2, "envelope text", "env:id"},
        {"out of memory", [] { throw BadAllocWithText(); }, 2, outOfMemoryText(), ""},
        {"std error", [] { throw std::runtime_error("x"); }, 2, "x", ""},
        {"text", [] { throw "some text"; }, 2, "some text", ""},
        {"null text", [] { throw static_cast<char const*>(nullptr); }, 2, "", ""},
        {"integer", [] { throw 42; }, 2, "", ""},
    };
    for (auto const& c : cases) {
        // All rows share the same EXPECT lines, so the row name is what tells a failure message
        // apart.
        SCOPED_TRACE(c.name);
        cmd::RuntimeException const r = transform(c.raise);
        EXPECT_EQ(r.getExecutionStatus(), inExecutionStatus{c.status});
        EXPECT_EQ(r.getMessage(), c.message);
        EXPECT_EQ(r.getIdentifier(), c.identifier);
        EXPECT_FALSE(r.getFlag());
    }
}

// Every overload once; an empty optional (no runtime error) is a row with status -1.
TEST(RuntimeExceptionFactory, EachOverloadGivesItsRecord) {
    // Unlike a transform row, convert returns the optional itself, so a row can also state that no
    // record is expected.
    struct OverloadCase {
        char const* name;
        std::function<tzk::OptionalRuntimeException()> convert;
        int status;
        std::string message;
        std::string identifier;
    };
    // The same debugger exceptions that transform() turns into status 0 have -1 here, because the
    // overloads leave the optional empty for them.
    OverloadCase const cases[] = {
        {"convertible", [] { return tzk::createRuntimeException(OwnConversion()); }, 9,
         "own conversion", ""},
        {"activated debug quit",
         [] { return tzk::createRuntimeException(Tolvarind::lxe::DebugQuitException(true)); }, 3,
         "", ""},
        {"debug quit not activated",
         [] { return tzk::createRuntimeException(Tolvarind::lxe::DebugQuitException(false)); }, -1,
         "", ""},
        {"user error",
         [] {
             // The cast names the overload to test. The temporary lives until the end of the full
             // expression, so the reference stays valid during the call.
             return tzk::createRuntimeException(
                 static_cast<except::IUserException const&>(UserError()));
         },
         2, "user text \xc3\xa9", "test:user"},
        {"convertible user error",
         [] {
             // Without the cast the call would be ambiguous, since both the user exception
             // overload and the convertible overload fit. With it, status 9 shows that the user
             // exception overload still finds the conversion.
             return tzk::createRuntimeException(
                 static_cast<except::IUserException const&>(ConvertibleUserError()));
         },
         9, "own conversion", ""},
        {"interrupt",
         [] { return tzk::createRuntimeException(Tolvarind::System::InterruptException()); }, 4,
         interruptText(), "NUVRAK:legacy_two_part:interrupt"},
        {"interrupt envelope",
         [] { return tzk::createRuntimeException(InterruptExceptionEnvelope()); }, 4,
         interruptText(), "NUVRAK:legacy_two_part:interrupt"},
        {"debugger control",
         [] { return tzk::createRuntimeException(Tolvarind::lxe::LxeDebugException()); }, -1, "",
         ""},
        {"envelope",
         [] {
             return tzk::createRuntimeException(
                 QExceptionEnvelope("env:id", u"envelope text", nullptr, false));
         },
         2, "envelope text", "env:id"},
        {"out of memory", [] { return tzk::createRuntimeException(BadAllocWithText()); }, 2,
         outOfMemoryText(), ""},
        {"std error",
         [] {
             // The cast selects the std::exception overload explicitly; the message "x" is then
             // read through the virtual what().
             return tzk::createRuntimeException(
                 static_cast<std::exception const&>(std::runtime_error("x")));
         },
         2, "x", ""},
        {"text", [] { return tzk::createRuntimeException("boom"); }, 2, "boom", ""},
        {"null text", [] { return tzk::createRuntimeException(static_cast<char const*>(nullptr)); },
         2, "", ""},
        {"status", [] { return tzk::createRuntimeException(inExecutionStatus{4}, false); }, 4, "",
         ""},
        {"status 0", [] { return tzk::createRuntimeException(inExecutionStatus{0}, true); }, -1, "",
         ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        tzk::OptionalRuntimeException const r = c.convert();
        // A status of -1 makes the right side false and so demands an empty optional. The
        // assertion ends the whole test on a mismatch, so the rows after it are not run.
        ASSERT_EQ(static_cast<bool>(r), c.status >= 0);
        // An empty optional must not be dereferenced by the checks below.
        if (!r) continue;
        EXPECT_EQ(r->getExecutionStatus(), inExecutionStatus{c.status});
        EXPECT_EQ(r->getMessage(), c.message);
        EXPECT_EQ(r->getIdentifier(), c.identifier);
        EXPECT_FALSE(r->getFlag());
    }
}

TEST(RuntimeExceptionFactory, TransformPassesOnAFailingConversion) {
    // The std::logic_error thrown by getRuntimeException() comes out unchanged instead of becoming
    // a status 2 record, so callers of the transform function must be ready for it to throw.
    EXPECT_THROW(transform([] { throw ThrowingConversion(); }), std::logic_error);
}

TEST(RuntimeExceptionFactory, StatusOverloadIsEmptyForZeroAndKeepsTheFlag) {
    // Status 0 means no error whatever the flag says, so both flag values give an empty optional.
    EXPECT_FALSE(tzk::createRuntimeException(inExecutionStatus{0}, false));
    EXPECT_FALSE(tzk::createRuntimeException(inExecutionStatus{0}, true));

    // The flag is passed as true here, the one case in these tests where a record must carry it;
    // the text fields stay empty because the overload is given no text.
    auto const r = tzk::createRuntimeException(inExecutionStatus{4}, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getExecutionStatus(), inExecutionStatus{4});
    EXPECT_TRUE(r->getFlag());
    EXPECT_EQ(r->getMessage(), "");
    EXPECT_EQ(r->getIdentifier(), "");
    EXPECT_EQ(r->getExtra(), "");
}

TEST(RuntimeExceptionFactory, DebuggerControlFlowGivesNoRuntimeError) {
    EXPECT_FALSE(tzk::createRuntimeException(Tolvarind::lxe::DebugQuitException(false)));
    EXPECT_FALSE(tzk::createRuntimeException(Tolvarind::lxe::LxeDebugException()));
    // The constructor argument alone decides: true gives a record with status 3, false gives none.
    auto const quit = tzk::createRuntimeException(Tolvarind::lxe::DebugQuitException(true));
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->getExecutionStatus(), inExecutionStatus{3});
}

TEST(RuntimeExceptionFactory, ConvertibleStdErrorConvertsItselfThroughEitherOverload) {
    // One object goes through two overloads, each picked by a cast, because the bare object would
    // fit both equally well.
    ConvertibleStdError const error;
    auto const viaStd = tzk::createRuntimeException(static_cast<std::exception const&>(error));
    auto const viaConvertible =
        tzk::createRuntimeException(static_cast<cmd::ConvertibleToRuntimeException const&>(error));
    ASSERT_TRUE(viaStd && viaConvertible);
    EXPECT_EQ(viaStd->getExecutionStatus(), inExecutionStatus{9});
    EXPECT_EQ(viaConvertible->getMessage(), "own conversion");
}

TEST(RuntimeExceptionFactory, TextAndOutOfMemoryOverloads) {
    auto const text = tzk::createRuntimeException("boom");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->getExecutionStatus(), inExecutionStatus{2});
    EXPECT_EQ(text->getMessage(), "boom");

    // A null pointer is still an error, just one without text: the result is a status 2 record
    // with an empty message, not an empty optional.
    auto const none = tzk::createRuntimeException(static_cast<char const*>(nullptr));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->getExecutionStatus(), inExecutionStatus{2});
    EXPECT_EQ(none->getMessage(), "");

    auto const memory = tzk::createRuntimeException(BadAllocWithText());
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->getMessage(), outOfMemoryText());
    // The comparison above takes both sides from the catalog and would also hold for a useless
    // text. This check makes sure that the text really says what happened.
    EXPECT_NE(memory->getMessage().find("Out of memory"), std::string::npos);
}

TEST(RuntimeExceptionFactory, InterruptOverloadsGiveStatusFour) {
    auto const direct = tzk::createRuntimeException(Tolvarind::System::InterruptException());
    auto const envelope = tzk::createRuntimeException(InterruptExceptionEnvelope());
    ASSERT_TRUE(direct && envelope);
    EXPECT_EQ(direct->getExecutionStatus(), inExecutionStatus{4});
    EXPECT_EQ(envelope->getExecutionStatus(), inExecutionStatus{4});
    // Both the bare interrupt and its envelope must end in the same text, so a caller cannot tell
    // from the record which of them was raised.
    EXPECT_EQ(direct->getMessage(), envelope->getMessage());
}
