#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"
#include "foundation/msg_svc/threadutil/ByteMutex.hpp"

namespace services::io {

class NVSink;

// The host's process-wide output and error streams of the command window. Each stream has a
// stack: the command window itself at the bottom, which is never popped, and above it the sinks
// and redirections pushed since. Writes take the way of the newest entry: a redirection hands
// them to the other stream, a sink receives them in its buffer; a buffer installed for the
// interpreter's stream (interpreter::setOutputBuffer, a capture) takes them before any sink. The
// stand-in keeps everything that reaches a stream's command window in memory (written()).
//
// Threads: any thread may write; pushes and pops come from the interpreter's thread under the big
// lock. The stack is guarded by mutex_; sinks are written outside it.
class TZKHOST_API NVStream {
  public:
    static NVStream& NVOut();
    static NVStream& NVErr();

    virtual ~NVStream();
    // The character with which a caret line points at a position.
    virtual char16_t getPointerChar() const;

    // Redirects this stream to target until pop(). Records "io push <this> <target>".
    void push(NVStream& target);
    // Routes this stream to sink until pop(). Records "io pushSink <this>". Throws
    // std::invalid_argument for an empty sink.
    void push(boost::shared_ptr<NVSink> const& sink);
    // Undoes the newest push; records "io pop <this>" for a redirection, "io popSink <this>" for
    // a sink. Throws std::logic_error when nothing is pushed: the command window stays.
    void pop();
    // Takes the newest entry of that sink off the stack wherever it stands, so that an owner
    // that ends out of order removes its own sink and not the one on top; false when the sink is
    // not on the stack. Records "io popSink <this>".
    bool remove(boost::shared_ptr<NVSink> const& sink);
    void write(std::u16string_view text);
    // Flushes the stream's pending narrow output (none in the stand-in).
    void flush();
    // Writes to the command window of this stream, whatever is pushed.
    void writeCommandWindow(std::u16string_view text);

    // The sinks pushed on the stream (not its command window, nor redirections), newest last.
    std::vector<boost::shared_ptr<NVSink>> getStack() const;

    std::string const& name() const { return name_; }
    // What reached this stream's command window, for inspection.
    std::u16string written() const;
    // Empties the stack down to the command window and forgets what was written.
    void clear();

  private:
    explicit NVStream(std::string name);

    // One pushed entry: a redirection or a sink.
    struct Entry {
        Entry() = default;
        Entry(NVStream* r, boost::shared_ptr<NVSink> s) : redirection(r), sink(std::move(s)) {}

        NVStream* redirection = nullptr;
        boost::shared_ptr<NVSink> sink;
    };

    std::string name_;  // fixed at construction
    // Guards stack_ and written_. Nothing is called while it is held: a sink taken off the stack
    // is released after it.
    mutable foundation::msg_svc::threadutil::ByteMutex mutex_;
    std::vector<Entry> stack_;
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
