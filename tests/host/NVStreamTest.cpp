#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "foundation/text/Utf.hpp"
#include "services/io/NVStream.hpp"

namespace {

struct CaretCase {
    std::u16string line;
    uint64_t offset;
    std::u16string caret;
};

// The caret line stands under the offset and never more than one column past the end of its
// line, so that no offset (however large) makes it longer than the line.
TEST(CaretLine, StandsUnderTheOffsetAndAtMostOneColumnPastTheLine) {
    uint64_t const huge = uint64_t{1} << 40;
    uint64_t const largest = std::numeric_limits<size_t>::max();
    CaretCase const cases[] = {
        {u"x = (1 + 2", 4, u"    ^"},
        {u"x = (1 + 2", 0, u"^"},
        {u"\tx = (", 3, u"\t  ^"},
        {u"b=+", 3, u"   ^"},
        {u"b=+", 4, u"   ^"},
        {u"b=+", huge, u"   ^"},
        {u"b=+", largest, u"   ^"},
        {u"", largest, u"^"},
        // A carriage return that ends the line is not a column of it.
        {u"x = \r", 5, u"    ^"},
        {u"x = \r", 4, u"    ^"},
        {u"x = \r", largest, u"    ^"},
        {u"\r", 1, u"^"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ioGetPointerForOffset(c.line, c.offset, u'^'), c.caret)
            << foundation::text::utf16ToUtf8(c.line) << " at " << c.offset;
    }
}

}  // namespace
