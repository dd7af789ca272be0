#pragma once

#include <string>

#include "arrays/ArrayData.hpp"

namespace interpreter::detail {

// How values are displayed:
//   numbers: integers (up to 1e15) without decimals, others with 5 significant digits
//            ("0.33333", "2.5", "1e+20"), "Inf", "-Inf", "NaN"; a row's elements are
//            separated by one space; the empty array is "[]"
//   text: as it stands for disp, in single quotes where a value is named ("s = 'abc'")
//   function handles: "@name"
std::u16string formatNumber(double v);
std::u16string formatValue(arrays::ArrayData const& value, bool quoteText);

// "name = value\n", the display of an assignment or of a named value.
std::u16string formatNamed(std::u16string const& name, arrays::ArrayData const& value);

}  // namespace interpreter::detail
