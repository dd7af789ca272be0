#pragma once

#include <boost/log/attributes/attribute.hpp>
#include <boost/log/attributes/attribute_cast.hpp>

#include "foundation/HostExport.hpp"

namespace foundation::log::detail {

// The indentation depth of a logger's records. Each thread has its own depth, so the nested
// scopes of one thread never shift the records of another. A record carries the depth of the
// thread that opened it.
class TZKHOST_API indent_attribute : public boost::log::attribute {
  public:
    indent_attribute();
    explicit indent_attribute(boost::log::attributes::cast_source const& source);

    void increase();
    // Never goes below 0.
    void decrease();
    // The calling thread's depth.
    unsigned depth() const;

    class impl;
};

}  // namespace foundation::log::detail
