#pragma once

#include <functional>
#include <string>

#include "arrays/ArrayData.hpp"

namespace interpreter::detail {

// Numeric operands of operators and built-ins; text and function handles are refused with an
// interpreter error naming 'what'.
void requireNumeric(arrays::ArrayData const& v, std::u16string const& what);

// Applies fn element by element; a scalar operand pairs with every element of the other, two
// rows must have the same length.
arrays::ArrayData elementwise(arrays::ArrayData const& a, arrays::ArrayData const& b,
                              std::function<double(double, double)> const& fn,
                              std::u16string const& what);

// The truth of a condition: not empty and no element zero.
bool isTrue(arrays::ArrayData const& v);

}  // namespace interpreter::detail
