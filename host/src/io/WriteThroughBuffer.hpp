#pragma once

#include <streambuf>

namespace services::io {

// An unbuffered UTF-16 stream buffer whose subclasses take text through xsputn: a single
// character goes the same way.
class WriteThroughBuffer : public std::basic_streambuf<char16_t> {
  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char16_t const ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }
};

}  // namespace services::io
