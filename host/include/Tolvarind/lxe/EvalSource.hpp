#pragma once

#include <cstdint>

// Who asked the interpreter for an evaluation. The values belong to the interpreter; the
// interpreter's evaluation header defines the enumeration, this declares it for those who only
// pass a value on.
enum EvalSource : int32_t;

namespace Tolvarind::lxe {
using EvalSource = ::EvalSource;
}  // namespace Tolvarind::lxe
