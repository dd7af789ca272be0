#pragma once

#include "foundation/HostExport.hpp"

// The host's feature flags: named switches registered with a default value.
using svFeatureChangeCallback = void (*)(char const* name, int value);

// Registers a feature with its default value (non-zero is on). A second registration of a name
// keeps the first. The callback and handler are kept but never called by the stand-in.
TZKHOST_API void svRegisterFeature(char const* name, int defaultValue,
                                   svFeatureChangeCallback onChange, void* handler);
// Whether a feature is on; false for a feature that was never registered.
TZKHOST_API bool svIsFeatureEnabled(char const* name);
