#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "foundation/HostExport.hpp"

namespace foundation::crash_handling {

// A named text that a crash report includes while it is set.
class TZKHOST_API LongAnnotation {
  public:
    LongAnnotation(std::string name, int visibility, std::u16string prefix, std::u16string text);
    ~LongAnnotation();
    LongAnnotation(LongAnnotation const&) = delete;
    LongAnnotation& operator=(LongAnnotation const&) = delete;

    void set(std::u16string text);
    void clear();
    // Sets the text from narrow (byte) text, for callers that already hold the annotation's
    // context; each byte becomes one character.
    void setValueNoLock(std::string const& text);
    // The same from a shared text, which is kept, not copied (callers set one long text again
    // and again).
    void setValueNoLock(std::shared_ptr<std::string const> text);
    std::u16string get() const;
    std::string const& name() const { return name_; }

  private:
    std::string name_;
    int visibility_;
    std::u16string prefix_;
    mutable std::mutex mutex_;
    std::u16string text_;
    std::shared_ptr<std::string const> narrow_;  // when set, the text in place of text_
};

}  // namespace foundation::crash_handling
