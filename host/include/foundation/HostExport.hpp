#pragma once

// Symbols of the stand-in host library: hidden by default, exported where declared.
#define TZKHOST_API __attribute__((visibility("default")))
