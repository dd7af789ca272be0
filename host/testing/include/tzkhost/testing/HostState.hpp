#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/HostExport.hpp"

// Test controls of the stand-in host: one process-wide state that reset() returns to its
// start, and one ordered journal that every recording part appends to.
namespace tzkhost::testing {

// Returns every part of the stand-in host to its state at load: knobs to their defaults,
// recorded calls and the journal emptied.
TZKHOST_API void reset();

// Registers a part's own reset; parts call this from a static initialiser.
struct TZKHOST_API ResetRegistration {
    explicit ResetRegistration(std::function<void()> resetPart);
};

namespace detail {
// Whether the journal records. Read inline by every append, so that a host that does not record
// pays one load per call and no call into the library.
extern TZKHOST_API std::atomic<bool> journalRecording;
}  // namespace detail

// The ordered journal. Entries are short texts such as "reply id=1:2 kind=result".
class TZKHOST_API Journal {
  public:
    static void append(std::string entry);
    // A fixed text: nothing is built while the journal does not record.
    static void append(char const* entry) {
        if (recording()) appendText(entry);
    }
    // A text made by 'make' only while the journal records: the way for every entry that is
    // built from parts, so that a host that does not record builds nothing.
    template <class MakeText>
    requires std::is_invocable_r_v<std::string, MakeText&>
    static void append(MakeText&& make) {
        if (recording()) appendMade(make);
    }
    // Whether append records (on at load and after reset()). Off, entries are dropped and none
    // is built: for long runs such as benchmarks, where a growing journal would cost more than
    // the code measured.
    static void setRecording(bool on);
    static bool recording() { return detail::journalRecording.load(); }
    static std::vector<std::string> entries();
    static void clear();
    // Index of the first entry that starts with the prefix, at or after 'from'; -1 when none.
    static long find(std::string const& prefix, long from = 0);
    static size_t count(std::string const& prefix);

  private:
    // The recording halves of the appends, out of line: the caller of an append that does not
    // record only tests the flag, and keeps no text nor its making in its own frame.
    static void appendText(char const* entry);
    template <class MakeText>
    [[gnu::noinline, gnu::cold]] static void appendMade(MakeText& make) {
        append(std::string(make()));
    }
};

}  // namespace tzkhost::testing
