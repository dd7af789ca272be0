/*
 * Builds array values whose kind says which store holds the content: numbers for Double, text for
 * characters and function names.
 */
#include "arrays/ArrayData.hpp"

namespace arrays {

ArrayData ArrayData::scalar(double v) {
    return row({v});
}

ArrayData ArrayData::row(std::vector<double> values) {
    ArrayData d;
    d.kind = ArrayKind::Double;
    d.numbers = std::move(values);
    return d;
}

ArrayData ArrayData::chars(std::u16string s) {
    ArrayData d;
    d.kind = ArrayKind::Char;
    d.text = std::move(s);
    return d;
}

ArrayData ArrayData::handle(std::u16string functionName) {
    ArrayData d;
    d.kind = ArrayKind::FunctionHandle;
    d.text = std::move(functionName);
    return d;
}

// Text counts UTF-16 code units, so a surrogate pair counts as 2; a handle is 1 whatever the
// length of its name.
size_t ArrayData::numel() const {
    switch (kind) {
        case ArrayKind::Double:
            return numbers.size();
        case ArrayKind::Char:
            return text.size();
        case ArrayKind::FunctionHandle:
            return 1;
    }
    return 0;
}

}  // namespace arrays
