#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/HostExport.hpp"

namespace services::io {
class NVSink;
}  // namespace services::io

namespace nvutil::io {

// What a sink's requester can show: whether it is an interactive window, and whether it shows
// hyperlinks. Both false by default.
class TZKHOST_API SinkTraits {
  public:
    SinkTraits() = default;
    SinkTraits(bool interactive, bool hyperlinks)
        : interactive_(interactive), hyperlinks_(hyperlinks) {}
    // The traits of an existing sink; the default ones for an empty pointer.
    explicit SinkTraits(boost::shared_ptr<services::io::NVSink> const& sink);

    bool isInteractive() const { return interactive_; }
    bool usesHyperlinks() const { return hyperlinks_; }

  private:
    bool interactive_ = false;
    bool hyperlinks_ = false;
};

}  // namespace nvutil::io
