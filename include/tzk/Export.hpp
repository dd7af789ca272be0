#pragma once

// Symbols of the library: hidden by default, exported where the exported headers declare them.
#define TZK_API __attribute__((visibility("default")))
