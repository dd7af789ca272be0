#include "services/io/Capture.hpp"

#include <mutex>
#include <streambuf>

#include "interpreter/Output.hpp"

namespace services::io {

namespace {

// Appends every write to the chunks of its stream type.
class ChunkBuffer : public std::basic_streambuf<char16_t> {
  public:
    ChunkBuffer(CapturedChunks& chunks, std::mutex& mutex, nvutil::io::StreamTypeEnum type)
        : chunks_(chunks), mutex_(mutex), type_(type) {}

  protected:
    std::streamsize xsputn(char16_t const* text, std::streamsize count) override {
        std::lock_guard lock(mutex_);
        chunks_.emplace_back(type_, std::u16string(text, static_cast<size_t>(count)));
        return count;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char16_t const ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

  private:
    CapturedChunks& chunks_;
    std::mutex& mutex_;
    nvutil::io::StreamTypeEnum type_;
};

// Puts the previous buffers back however the capture ends.
struct Installed {
    std::basic_streambuf<char16_t>* output;
    std::basic_streambuf<char16_t>* error;
    ~Installed() {
        interpreter::setOutputBuffer(output);
        interpreter::setErrorBuffer(error);
    }
};

}  // namespace

CapturedChunks captureTextOf(std::function<void()> const& print, CaptureRoute const&) {
    CapturedChunks chunks;
    std::mutex mutex;
    ChunkBuffer output(chunks, mutex, nvutil::io::OUTPUT_STREAM);
    ChunkBuffer error(chunks, mutex, nvutil::io::ERROR_STREAM);
    {
        Installed const previous{interpreter::setOutputBuffer(&output),
                                 interpreter::setErrorBuffer(&error)};
        if (print) print();
    }
    std::lock_guard lock(mutex);
    return chunks;
}

}  // namespace services::io
