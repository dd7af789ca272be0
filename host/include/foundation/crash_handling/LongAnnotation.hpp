#pragma once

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
    std::u16string get() const;
    std::string const& name() const { return name_; }

private:
    std::string name_;
    int visibility_;
    std::u16string prefix_;
    mutable std::mutex mutex_;
    std::u16string text_;
};

}  // namespace foundation::crash_handling
