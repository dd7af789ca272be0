#pragma once

#include <string>

#include "cppmicroservices/ServiceProperties.hpp"
#include "foundation/HostExport.hpp"

namespace cppmicroservices {

// A service filter of one equality "(key=value)"; the empty filter matches every service.
// Values are written with the characters '(', ')', '*' and '\' escaped by a backslash, so any
// value round-trips through the text form.
class TZKHOST_API LDAPFilter {
  public:
    LDAPFilter() = default;
    // Parses a filter text; throws std::invalid_argument when it is not of the form above.
    explicit LDAPFilter(std::string const& text);
    LDAPFilter(std::string key, std::string value);

    bool Match(ServiceProperties const& properties) const;
    std::string ToString() const;

  private:
    bool matchAll_ = true;
    std::string key_;
    std::string value_;
};

// The property side of a filter expression: LDAPProp("eventTag") == "name".
class TZKHOST_API LDAPProp {
  public:
    explicit LDAPProp(std::string key) : key_(std::move(key)) {}
    LDAPFilter operator==(std::string const& value) const { return LDAPFilter(key_, value); }

  private:
    std::string key_;
};

}  // namespace cppmicroservices
