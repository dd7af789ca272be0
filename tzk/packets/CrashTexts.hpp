#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "tzk/Types.hpp"

namespace tzk {

// The texts under which a packet's run is annotated for crash reports: the key "Interpreter "
// and the context in decimal, the value "Executing request: " and the bytes of the request's
// source in upper-case hexadecimal, and the annotation "key: value". A packet makes them when
// it first runs, on the interpreter thread, not on the thread that delivers it; the packets of a
// command line share them. The annotation, needed only when a crash handler is registered, is
// joined on first use.
// Threads: key and value fixed at construction; the annotation made once (annotationOnce_);
// read by any thread.
class CrashTexts {
  public:
    CrashTexts(WylID wylId, boost::shared_ptr<cmddistributor::IIP const> const& iip);
    CrashTexts(CrashTexts const&) = delete;
    CrashTexts& operator=(CrashTexts const&) = delete;

    std::string const& key() const { return key_; }
    std::string const& value() const { return value_; }
    // The value and the annotation of the texts as shared texts that keep what holds the texts:
    // handing them to the crash report copies and allocates nothing.
    static std::shared_ptr<std::string const> sharedValue(
        std::shared_ptr<CrashTexts const> const& texts);
    static std::shared_ptr<std::string const> sharedAnnotation(
        std::shared_ptr<CrashTexts const> const& texts);

  private:
    std::string const key_;    // fixed at construction
    std::string const value_;  // fixed at construction
    mutable std::once_flag annotationOnce_;
    mutable std::string annotation_;  // written once under annotationOnce_
};

}  // namespace tzk
