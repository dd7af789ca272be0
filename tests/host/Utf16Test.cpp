/*
 * Runs tables of strings through the UTF-16 and UTF-8 converters. Well-formed text must survive
 * both directions, and ill-formed input must turn into U+FFFD rather than fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/text/Utf.hpp"

using foundation::text::utf16ToUtf8;
using foundation::text::utf8ToUtf16;

namespace {

struct Utf16Case {
    char const* what;
    std::u16string utf16;
    std::string utf8;
    bool roundTrips;  // false where the UTF-16 side is ill-formed
};

}  // namespace

TEST(Utf16, ConvertsToUtf8AndBack) {
    // Literals such as "\x80" "b" are split because a hex escape takes in every hex digit that
    // follows, and b is one. U+1F600 is the pair D83D DE00 in UTF-16 and F0 9F 98 80 in UTF-8.
    Utf16Case const cases[] = {
        {"empty", u"", "", true},
        {"ascii", u"x = 1;", "x = 1;", true},
        {"two-byte", u"caf\u00e9", "caf\xc3\xa9", true},
        {"three-byte", u"\u20ac\uffff", "\xe2\x82\xac\xef\xbf\xbf", true},
        {"surrogate pair", u"a\U0001F600b",
         "a\xf0\x9f\x98\x80"
         "b",
         true},
        {"highest code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf", true},
        {"lone high surrogate", std::u16string{u'a', char16_t(0xD83D), u'b'},
         "a\xef\xbf\xbd"
         "b",
         false},
        {"high surrogate at end", std::u16string{u'a', char16_t(0xD800)}, "a\xef\xbf\xbd", false},
        {"lone low surrogate", std::u16string{char16_t(0xDE00), u'z'}, "\xef\xbf\xbdz", false},
        {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\xef\xbf\xbd\xef\xbf\xbd", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
        // A lone surrogate becomes EF BF BD, from which the original unit cannot be recovered, so
        // those rows are checked one way.
        if (c.roundTrips) {
            EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
        }
    }
}

TEST(Utf16, IllFormedUtf8BecomesOneReplacementPerBadPart) {
    // A truncated but valid beginning counts as one bad part: E2 82 gives one U+FFFD. In E0 80 80
    // the second byte may not follow E0, so each of the three bytes is replaced by itself.
    struct Case {
        char const* what;
        std::string utf8;
        std::u16string utf16;
    } const cases[] = {
        {"stray continuation",
         "a\x80"
         "b",
         u"a\ufffdb"},
        {"overlong two-byte", "\xc0\x80", u"\ufffd\ufffd"},
        {"overlong three-byte", "\xe0\x80\x80", u"\ufffd\ufffd\ufffd"},
        {"truncated at end", "x\xe2\x82", u"x\ufffd"},
        {"truncated before ascii",
         "\xe2\x82"
         "a",
         u"\ufffda"},
        {"encoded surrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        {"invalid lead",
         "\xff"
         "a",
         u"\ufffda"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
    }
}
