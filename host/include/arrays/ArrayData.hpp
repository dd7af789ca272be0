#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/HostExport.hpp"

namespace arrays {

// What a host array holds. Numeric values are row vectors (a scalar has one element, the empty
// array none); text is a row of UTF-16 characters; a function handle holds the function's name.
enum class ArrayKind { Double, Char, FunctionHandle };

struct TZKHOST_API ArrayData {
    ArrayKind kind = ArrayKind::Double;
    std::vector<double> numbers;  // Double
    std::u16string text;          // Char: the characters; FunctionHandle: the function name

    static ArrayData scalar(double v);
    static ArrayData row(std::vector<double> values);
    static ArrayData chars(std::u16string s);
    static ArrayData handle(std::u16string functionName);

    size_t numel() const;
    bool isScalar() const { return kind == ArrayKind::Double && numbers.size() == 1; }

    friend bool operator==(ArrayData const& a, ArrayData const& b) = default;
};

}  // namespace arrays
