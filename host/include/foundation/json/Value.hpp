#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "foundation/HostExport.hpp"

// A small JSON value: null, a boolean, a signed or unsigned integer, a number or a UTF-8
// string. Trace events are JSON objects made of such members.
namespace foundation::json {

class TZKHOST_API Value {
  public:
    using Storage = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string>;

    Value() : value_(nullptr) {}
    Value(std::nullptr_t) : value_(nullptr) {}
    Value(bool b) : value_(b) {}
    Value(int i) : value_(int64_t{i}) {}
    Value(int64_t i) : value_(i) {}
    Value(unsigned u) : value_(uint64_t{u}) {}
    Value(uint64_t u) : value_(u) {}
    Value(double d) : value_(d) {}
    Value(std::string s) : value_(std::move(s)) {}
    Value(char const* s) : value_(std::string(s)) {}

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
    bool isString() const { return std::holds_alternative<std::string>(value_); }
    // The string held; std::bad_variant_access when the value is not a string.
    std::string const& asString() const { return std::get<std::string>(value_); }
    Storage const& storage() const { return value_; }

    // The value in JSON notation, strings quoted and escaped.
    std::string toJson() const;

    friend bool operator==(Value const& a, Value const& b) { return a.value_ == b.value_; }

  private:
    Storage value_;
};

// A JSON object: members by name, written in name order.
using Object = std::map<std::string, Value>;

TZKHOST_API std::string toJson(Object const& object);

}  // namespace foundation::json
