/*
 * Turns values into the text shown to the user: formatNamed builds on formatValue, which formats a
 * row of doubles one by one through formatNumber.
 */
#include "interpreter/Format.hpp"

#include <cmath>
#include <cstdio>

#include "foundation/text/Utf.hpp"

namespace interpreter::detail {

std::u16string formatNumber(double v) {
    if (std::isnan(v)) return u"NaN";
    if (std::isinf(v)) return v > 0 ? u"Inf" : u"-Inf";
    char buf[64];
    // Whole numbers from 1e15 upwards take the other branch, so 1e20 shows as "1e+20".
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        // Negative zero equals 0 and is replaced by plain 0.0, or it would print as "-0".
        std::snprintf(buf, sizeof buf, "%.0f", v == 0 ? 0.0 : v);
    } else {
        std::snprintf(buf, sizeof buf, "%.5g", v);
    }
    return foundation::text::utf8ToUtf16(buf);
}

std::u16string formatValue(arrays::ArrayData const& value, bool quoteText) {
    switch (value.kind) {
        case arrays::ArrayKind::Char:
            return quoteText ? u"'" + value.text + u"'" : value.text;
        case arrays::ArrayKind::FunctionHandle:
            return u"@" + value.text;
        case arrays::ArrayKind::Double:
            break;
    }
    if (value.numbers.empty()) return u"[]";
    std::u16string out;
    for (size_t i = 0; i < value.numbers.size(); ++i) {
        if (i > 0) out += u' ';
        out += formatNumber(value.numbers[i]);
    }
    return out;
}

std::u16string formatNamed(std::u16string const& name, arrays::ArrayData const& value) {
    return name + u" = " + formatValue(value, true) + u"\n";
}

}  // namespace interpreter::detail
