/*
 * Runs a print function with the interpreter's output and error redirected, and returns what was
 * written as a list of chunks tagged by stream. Both buffers append to the same list under one
 * mutex, so the order of writes across the two streams is kept.
 */
#include "services/io/Capture.hpp"

#include <mutex>
#include <streambuf>

#include "interpreter/Output.hpp"
#include "io/WriteThroughBuffer.hpp"

namespace services::io {

namespace {

// Appends every write to the chunks of its stream type.
class ChunkBuffer : public WriteThroughBuffer {
  public:
    ChunkBuffer(CapturedChunks& chunks, std::mutex& mutex, nvutil::io::StreamTypeEnum type)
        : chunks_(chunks), mutex_(mutex), type_(type) {}

  protected:
    std::streamsize xsputn(char16_t const* text, std::streamsize count) override {
        std::lock_guard lock(mutex_);
        // Each call adds its own chunk, so neighbouring writes to the same stream are not merged.
        chunks_.emplace_back(type_, std::u16string(text, static_cast<size_t>(count)));
        return count;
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
        // The set calls return the buffers they replace, which also lets captures nest. The inner
        // scope ends before the local buffers die, even when print throws, so the interpreter is
        // never left pointing at them.
        Installed const previous{interpreter::setOutputBuffer(&output),
                                 interpreter::setErrorBuffer(&error)};
        // An empty function is allowed and prints nothing.
        if (print) print();
    }
    std::lock_guard lock(mutex);
    return chunks;
}

}  // namespace services::io
