/*
 * Converts binary operators between their enumeration values and their source text. The two
 * functions must stay in step when an operator is added.
 */
#include "interpreter/Ast.hpp"

namespace interpreter::detail {

std::u16string textOf(BinaryOp op) {
    // In the order of the enumeration.
    static constexpr std::u16string_view texts[] = {u"+",  u"-", u"*",  u"/",  u"<",
                                                    u"<=", u">", u">=", u"==", u"~="};
    return std::u16string(texts[static_cast<size_t>(op)]);
}

// Expects an operator's text and does not validate it: the first character decides, and the length
// separates "<" from "<=". Anything unrecognised, empty text included, yields NotEqual, which is
// also how "~=" is reached.
BinaryOp binaryOpOf(std::u16string_view text) {
    bool const withEquals = text.size() == 2;
    switch (text.empty() ? u'\0' : text[0]) {
        case u'+':
            return BinaryOp::Add;
        case u'-':
            return BinaryOp::Subtract;
        case u'*':
            return BinaryOp::Multiply;
        case u'/':
            return BinaryOp::Divide;
        case u'<':
            return withEquals ? BinaryOp::LessEqual : BinaryOp::Less;
        case u'>':
            return withEquals ? BinaryOp::GreaterEqual : BinaryOp::Greater;
        case u'=':
            return BinaryOp::Equal;
        default:
            return BinaryOp::NotEqual;
    }
}

}  // namespace interpreter::detail
