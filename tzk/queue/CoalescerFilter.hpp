#pragma once

#include <string>

#include <boost/optional.hpp>

#include "cppmicroservices/LDAPFilter.hpp"

namespace tzk {

// The service filter that selects the coalescer of a stream: the service property "eventTag"
// equal to the coalescer name as a narrow (UTF-8) string. A name that is not well-formed UTF-16
// (a lone surrogate) has no narrow form of its own: converting it would give the name of another
// stream, whose coalescer would then judge, and drop, this stream's packets. Such a name has no
// filter, so no coalescer is ever found for it.
boost::optional<cppmicroservices::LDAPFilter> coalescerFilter(std::u16string const& coalescerName);

}  // namespace tzk
