/*
 * Turns a coalescer name into a service lookup filter, or none.
 */
#include "queue/CoalescerFilter.hpp"

#include "foundation/text/Utf.hpp"

namespace tzk {

boost::optional<cppmicroservices::LDAPFilter> coalescerFilter(std::u16string const& coalescerName) {
    std::string const name = foundation::text::utf16ToUtf8(coalescerName);
    // Converting back exposes a lone surrogate, since it does not survive the round trip.
    if (foundation::text::utf8ToUtf16(name) != coalescerName) return boost::none;
    return cppmicroservices::LDAPProp("eventTag") == name;
}

}  // namespace tzk
