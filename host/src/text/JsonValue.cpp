/*
 * Writes JSON values and objects as compact text without whitespace. An object is written member
 * by member, each value going through a visitor that picks the output by the stored type, and
 * names and string values share one quoting routine.
 */
#include <cmath>
#include <cstdio>

#include "foundation/json/Value.hpp"

namespace foundation::json {
namespace {

void appendQuoted(std::string& out, std::string const& s) {
    out.push_back('"');
    for (char ch : s) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed and would
        // pass the c < 0x20 test. Such bytes are copied unchanged, so UTF-8 text stays as it is.
        auto const c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

struct Writer {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(int64_t i) const { out += std::to_string(i); }
    void operator()(uint64_t u) const { out += std::to_string(u); }
    void operator()(double d) const {
        if (!std::isfinite(d)) {  // JSON has no infinities or NaN
            out += "null";
            return;
        }
        char buf[32];
        // Seventeen significant digits let a double be read back exactly: 0.1 is written as
        // 0.10000000000000001, and 1.0 as plain 1. The longest result has 24 characters.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        out += buf;
    }
    void operator()(std::string const& s) const { appendQuoted(out, s); }
};

}  // namespace

std::string Value::toJson() const {
    std::string out;
    std::visit(Writer{out}, value_);
    return out;
}

std::string toJson(Object const& object) {
    std::string out = "{";
    bool first = true;
    // Members come out in the container's iteration order, and an empty object gives {}.
    for (auto const& [name, value] : object) {
        if (!first) out.push_back(',');
        first = false;
        appendQuoted(out, name);
        out.push_back(':');
        out += value.toJson();
    }
    out.push_back('}');
    return out;
}

}  // namespace foundation::json
