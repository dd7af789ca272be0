/*
 * Checks that catalog messages are looked up by catalog and key, with an exception for an unknown
 * key, and that text converts between UTF-16 and UTF-8, malformed input included.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fl/i18n/MessageCatalog.hpp"

using fl::i18n::to_string;
using fl::i18n::utf8_to_ustring;

TEST(MessageCatalog, ReadsEntriesAndRejectsUnknownOnes) {
    auto const& locale = fl::i18n::KdLocale::global();
    // rfind from position 0 tests for a prefix, so the rest of the message may change.
    EXPECT_EQ(fl::i18n::MessageCatalog::get_message("NUVRAK:legacy_two_part", "nomem", {}, locale)
                  .rfind(u"Out of memory.", 0),
              0u);
    EXPECT_THROW(
        fl::i18n::MessageCatalog::get_message("NUVRAK:legacy_two_part", "nothing", {}, locale),
        std::out_of_range);
}

TEST(MessageCatalog, Utf16AndUtf8ConvertBothWays) {
    // One character for each UTF-8 length from 1 to 4 bytes; the last is a surrogate pair in
    // UTF-16.
    std::u16string const text = u"a\u00e9\u20ac\U0001F600";
    std::string const utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    EXPECT_EQ(to_string(text), utf8);
    EXPECT_EQ(utf8_to_ustring(utf8), text);

    // Malformed input becomes U+FFFD instead of being dropped or misread.
    EXPECT_EQ(to_string(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
    // A lead byte with nothing after it gives one replacement. In the next two cases each rejected
    // byte gives its own.
    EXPECT_EQ(utf8_to_ustring("\xc3"), u"\uFFFD");
    EXPECT_EQ(utf8_to_ustring("\xc0\xaf"), u"\uFFFD\uFFFD");              // overlong '/'
    EXPECT_EQ(utf8_to_ustring("\xed\xa0\x80z"), u"\uFFFD\uFFFD\uFFFDz");  // encoded surrogate
}
