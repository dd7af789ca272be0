#pragma once

#include <map>
#include <string>

namespace cppmicroservices {

// The properties a service is registered with (text values only in this host).
using ServiceProperties = std::map<std::string, std::string>;

}  // namespace cppmicroservices
