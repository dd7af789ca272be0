/*
 * Parses, matches and prints filters of the single form (key=value), where an empty text stands
 * for a filter that matches everything. Parsing undoes backslash escapes and printing puts them
 * back, so a printed filter can be parsed again.
 */
#include "cppmicroservices/LDAPFilter.hpp"

#include <stdexcept>

namespace cppmicroservices {

namespace {

bool isSpecial(char c) {
    return c == '(' || c == ')' || c == '*' || c == '\\';
}

std::string escaped(std::string const& text) {
    std::string out;
    for (char c : text) {
        if (isSpecial(c)) out += '\\';
        out += c;
    }
    return out;
}

[[noreturn]] void invalid(std::string const& text) {
    throw std::invalid_argument("Invalid LDAP filter: \"" + text + "\"");
}

}  // namespace

LDAPFilter::LDAPFilter(std::string key, std::string value)
    : matchAll_(false), key_(std::move(key)), value_(std::move(value)) {}

LDAPFilter::LDAPFilter(std::string const& text) {
    // Leaves matchAll_ at its default; only a complete parse reaches the line at the end that
    // clears it.
    if (text.empty()) return;
    // The shortest filter has four characters, as in "(a=)", whose value is empty.
    if (text.size() < 4 || text.front() != '(' || text.back() != ')') invalid(text);
    // The first equals sign divides the text, so "(a=b=c)" has the key a and the value b=c.
    size_t const eq = text.find('=');
    if (eq == std::string::npos || eq == 1) invalid(text);
    key_ = text.substr(1, eq - 1);
    for (char c : key_) {
        if (isSpecial(c)) invalid(text);
    }
    // The value up to the closing parenthesis, with escapes undone; any unescaped special
    // character (a wildcard or a nested expression) is not supported.
    for (size_t i = eq + 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            // The escaped character must come before the closing parenthesis: in "(a=\)" the
            // backslash is at 3, the size is 5, and 3 + 2 >= 5 rejects it.
            if (i + 2 >= text.size()) invalid(text);
            c = text[++i];
        } else if (isSpecial(c)) {
            invalid(text);
        }
        value_ += c;
    }
    matchAll_ = false;
}

bool LDAPFilter::Match(ServiceProperties const& properties) const {
    if (matchAll_) return true;
    auto const it = properties.find(key_);
    // A missing key does not match, even when the filter's value is empty.
    return it != properties.end() && it->second == value_;
}

std::string LDAPFilter::ToString() const {
    return matchAll_ ? std::string() : "(" + key_ + "=" + escaped(value_) + ")";
}

}  // namespace cppmicroservices
