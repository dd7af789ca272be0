#include "foundation/core/io/StreambufAdaptor.hpp"

#include <boost/make_shared.hpp>

#include "foundation/text/Utf.hpp"

namespace foundation::core::io {

namespace {

// The length of the longest prefix of text that ends on a whole UTF-8 sequence (invalid bytes
// count as whole: the converter replaces them).
size_t completePrefix(std::string const& text) {
    size_t const size = text.size();
    // A sequence is at most 4 bytes: look back at most 3 for the lead byte of the last one.
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        unsigned char const c = static_cast<unsigned char>(text[size - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        size_t const needed = (c & 0xE0) == 0xC0   ? 2
                              : (c & 0xF0) == 0xE0 ? 3
                              : (c & 0xF8) == 0xF0 ? 4
                                                   : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

class Utf8ToUtf16Buffer : public std::streambuf {
  public:
    explicit Utf8ToUtf16Buffer(boost::shared_ptr<std::basic_streambuf<char16_t>> target)
        : target_(std::move(target)) {}
    ~Utf8ToUtf16Buffer() override {
        try {
            sync();
        } catch (...) {
        }
    }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_.push_back(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        pending_.append(s, static_cast<size_t>(n));
        return n;
    }
    int sync() override {
        size_t const whole = completePrefix(pending_);
        if (whole == 0) return 0;
        std::u16string const wide = text::utf8ToUtf16(std::string_view(pending_.data(), whole));
        pending_.erase(0, whole);
        std::streamsize const written =
            target_->sputn(wide.data(), static_cast<std::streamsize>(wide.size()));
        if (written != static_cast<std::streamsize>(wide.size())) return -1;
        return target_->pubsync();
    }

  private:
    boost::shared_ptr<std::basic_streambuf<char16_t>> target_;
    std::string pending_;
};

}  // namespace

boost::shared_ptr<std::streambuf> make_streambuf_adaptor(
    boost::shared_ptr<std::basic_streambuf<char16_t>> target, std::string const& encoding) {
    if (!target || !(encoding.empty() || encoding == "UTF-8")) return {};
    return boost::make_shared<Utf8ToUtf16Buffer>(std::move(target));
}

}  // namespace foundation::core::io
