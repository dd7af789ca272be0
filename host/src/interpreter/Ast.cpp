#include "interpreter/Ast.hpp"

namespace interpreter::detail {

std::u16string textOf(BinaryOp op) {
    switch (op) {
        case BinaryOp::Add:
            return u"+";
        case BinaryOp::Subtract:
            return u"-";
        case BinaryOp::Multiply:
            return u"*";
        case BinaryOp::Divide:
            return u"/";
        case BinaryOp::Less:
            return u"<";
        case BinaryOp::LessEqual:
            return u"<=";
        case BinaryOp::Greater:
            return u">";
        case BinaryOp::GreaterEqual:
            return u">=";
        case BinaryOp::Equal:
            return u"==";
        case BinaryOp::NotEqual:
            return u"~=";
    }
    return u"~=";
}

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
