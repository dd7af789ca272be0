#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "tzk/Types.hpp"

namespace tzk {

// The texts under which a packet's run is annotated for crash reports: the key "Interpreter "
// and the context in decimal, the value "Executing request: " and the bytes of the request's
// source in upper-case hexadecimal, and the annotation "key: value". They are made when first
// asked for, as the packet runs on the interpreter thread, rather than on the thread that
// delivers it, and once per request: the packets of a command line share them.
// Threads: any thread may ask; the texts are made once under mutex_ and never change after.
class CrashTexts : public std::enable_shared_from_this<CrashTexts> {
  public:
    CrashTexts(WylID wylId, boost::shared_ptr<cmddistributor::IIP const> iip);
    CrashTexts(CrashTexts const&) = delete;
    CrashTexts& operator=(CrashTexts const&) = delete;

    std::string const& key() const;
    std::string const& value() const;
    // The value and the annotation as shared texts that live as long as this record: handing
    // them to the crash report copies and allocates nothing.
    std::shared_ptr<std::string const> sharedValue() const;
    std::shared_ptr<std::string const> sharedAnnotation() const;

  private:
    void make() const;

    WylID const wylId_;                                       // fixed at construction
    boost::shared_ptr<cmddistributor::IIP const> const iip_;  // fixed at construction
    mutable std::mutex mutex_;
    mutable std::atomic<bool> made_{false};  // atomic, any thread; set once the texts are made
    // Written once under mutex_ before made_ is set; read-only afterwards.
    mutable std::string key_;
    mutable std::string value_;
    mutable std::string annotation_;
};

}  // namespace tzk
