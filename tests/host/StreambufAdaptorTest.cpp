/*
 * Checks the stream buffer that takes UTF-8 bytes and writes UTF-16 to a wide buffer, including
 * sequences split between writes, text left at destruction and refused arguments.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "foundation/core/io/StreambufAdaptor.hpp"

using foundation::core::io::make_streambuf_adaptor;

namespace {

// The wide buffers live on the test's stack, so the shared pointer gets a deleter that does
// nothing.
boost::shared_ptr<std::basic_streambuf<char16_t>> borrow(std::basic_streambuf<char16_t>& buffer) {
    return boost::shared_ptr<std::basic_streambuf<char16_t>>(
        &buffer, [](std::basic_streambuf<char16_t>*) {});
}

}  // namespace

TEST(StreambufAdaptor, WritesUtf8AsUtf16AndHoldsBackSplitSequences) {
    std::basic_stringbuf<char16_t> wide;
    auto const narrow = make_streambuf_adaptor(borrow(wide), std::string());
    ASSERT_TRUE(narrow);
    std::ostream out(narrow.get());
    // "é" (C3 A9) and "€" (E2 82 AC), each split across a flush.
    out << "a\xC3";
    // C3 only begins a sequence, so the flush passes on "a" and keeps the byte until A9 arrives.
    out.flush();
    EXPECT_EQ(wide.str(), u"a");
    out << "\xA9 \xE2\x82";
    out.flush();
    EXPECT_EQ(wide.str(), u"a\u00E9 ");
    out << "\xAC";
    out.flush();
    EXPECT_EQ(wide.str(), u"a\u00E9 \u20AC");
}

TEST(StreambufAdaptor, DestructionWritesWhatIsLeft) {
    std::basic_stringbuf<char16_t> wide;
    {
        auto const narrow = make_streambuf_adaptor(borrow(wide), std::string());
        std::ostream out(narrow.get());
        // Nothing flushes explicitly here; the text has to arrive by the end of the scope.
        out << "IIP: nullptr";
    }
    EXPECT_EQ(wide.str(), u"IIP: nullptr");
}

TEST(StreambufAdaptor, NoTargetOrOtherEncodingGivesNoAdaptor) {
    std::basic_stringbuf<char16_t> wide;
    EXPECT_FALSE(make_streambuf_adaptor(nullptr, std::string()));
    EXPECT_FALSE(make_streambuf_adaptor(borrow(wide), "latin1"));
    EXPECT_TRUE(make_streambuf_adaptor(borrow(wide), "UTF-8"));
}
