#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/HostExport.hpp"

namespace services::io {

class NVSink;

// The host's process-wide output and error streams of the command window. A stream may be
// redirected to another one; writes then reach the stream on top of the redirection stack.
// The stand-in keeps everything that reaches a stream in memory (written()).
class TZKHOST_API NVStream {
  public:
    static NVStream& NVOut();
    static NVStream& NVErr();

    virtual ~NVStream();
    // The character with which a caret line points at a position.
    virtual char16_t getPointerChar() const;

    // Redirects this stream to target until pop(). Records "io push <this> <target>".
    void push(NVStream& target);
    // Throws std::logic_error when nothing is pushed. Records "io pop <this>".
    void pop();
    void write(std::u16string_view text);
    // Flushes the stream's pending narrow output (none in the stand-in).
    void flush();

    // The output sinks of the stream, newest last; empty until one is pushed (and after reset).
    // pushSink and popSink record "io pushSink <name>" and "io popSink <name>"; popSink on an
    // empty stack throws std::logic_error.
    std::vector<std::shared_ptr<NVSink>> getStack() const;
    void pushSink(std::shared_ptr<NVSink> sink);
    void popSink();

    std::string const& name() const { return name_; }
    // What reached this stream (after redirection), for inspection.
    std::u16string written() const;
    void clear();

  private:
    explicit NVStream(std::string name);
    NVStream* target();

    std::string name_;
    mutable std::recursive_mutex mutex_;
    std::vector<NVStream*> redirections_;
    std::u16string written_;
};

// A writer on the error stream; closed at the latest by its destructor.
class TZKHOST_API uerr {
  public:
    uerr();
    ~uerr();
    uerr(uerr const&) = delete;
    uerr& operator=(uerr const&) = delete;

    uerr& write(std::u16string_view text);
    // A newline, then a flush.
    uerr& endl();
    void close();

  private:
    bool open_ = true;
};

// Suspends the paging of the command window while it lives. Records "io suspendMore on/off".
class TZKHOST_API SuspendMoreGuard {
  public:
    SuspendMoreGuard();
    ~SuspendMoreGuard();
    SuspendMoreGuard(SuspendMoreGuard const&) = delete;
    SuspendMoreGuard& operator=(SuspendMoreGuard const&) = delete;
};

}  // namespace services::io

// A caret line for line: blanks (tabs where the line has tabs) up to offset, then pointer. An
// offset past the end of the line puts the pointer one column past its end (a carriage return
// that ends the line does not count as a column).
TZKHOST_API std::u16string ioGetPointerForOffset(std::u16string const& line, size_t offset,
                                                 char16_t pointer);
// Prints text on the output stream, wrapped at width (-1: the command window's width; the
// stand-in does not wrap). Type 0 is plain text.
TZKHOST_API void ioPrintWrapped(char16_t const* text, size_t length, int type, int width);
// The audible alert. Records "io buzz".
TZKHOST_API void ioBuzz();
