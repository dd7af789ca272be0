/*
 * Checks and combines the values that evaluation works on. elementwise refuses non-numeric
 * operands before it looks at sizes, and isTrue reduces a value to one condition. Refusals go
 * through throwEvalError, which must not return: isTrue has no return value after it.
 */
#include "interpreter/Values.hpp"

#include "interpreter/EvalError.hpp"

namespace interpreter::detail {

void requireNumeric(arrays::ArrayData const& v, std::u16string const& what) {
    if (v.kind != arrays::ArrayKind::Double) {
        throwEvalError("interpreter:wrongType", what + u" needs numbers.");
    }
}

arrays::ArrayData elementwise(arrays::ArrayData const& a, arrays::ArrayData const& b,
                              std::function<double(double, double)> const& fn,
                              std::u16string const& what) {
    requireNumeric(a, what);
    requireNumeric(b, what);
    auto const& x = a.numbers;
    auto const& y = b.numbers;
    std::vector<double> out;
    // The scalar cases come first, so a scalar with an empty operand gives an empty row, not a
    // size error. The operand order is kept for functions such as subtraction: 2 with [1 3] calls
    // fn(2, 1) and fn(2, 3).
    if (x.size() == 1) {
        for (double v : y) out.push_back(fn(x[0], v));
    } else if (y.size() == 1) {
        for (double v : x) out.push_back(fn(v, y[0]));
    } else if (x.size() == y.size()) {
        for (size_t i = 0; i < x.size(); ++i) out.push_back(fn(x[i], y[i]));
    } else {
        throwEvalError("interpreter:sizeMismatch", what + u" needs operands of the same size.");
    }
    return arrays::ArrayData::row(std::move(out));
}

bool isTrue(arrays::ArrayData const& v) {
    switch (v.kind) {
        case arrays::ArrayKind::Double:
            if (v.numbers.empty()) return false;
            for (double d : v.numbers) {
                // NaN does not compare equal to zero, so it counts as true.
                if (d == 0) return false;
            }
            return true;
        case arrays::ArrayKind::Char:
            if (v.text.empty()) return false;
            for (char16_t c : v.text) {
                if (c == 0) return false;
            }
            return true;
        case arrays::ArrayKind::FunctionHandle:
            break;
    }
    throwEvalError("interpreter:wrongType", u"A function handle is not a condition.");
}

}  // namespace interpreter::detail
