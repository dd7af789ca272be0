/*
 * Looks up message texts by catalog and key, and fills their numbered placeholders. get_message
 * finds the pattern in a constant table and passes it to substitute; an unknown pair throws
 * std::out_of_range. The locale argument has no effect on the text.
 */
#include "fl/i18n/MessageCatalog.hpp"

#include "foundation/text/Utf.hpp"

#include <map>
#include <stdexcept>
#include <utility>

namespace fl::i18n {
namespace {

using Entries = std::map<std::pair<std::string, std::string>, std::u16string>;

// Built at the first call and constant afterwards, so lookups need no lock.
Entries const& entries() {
    static Entries const table{
        {{"NUVRAK:legacy_two_part", "nomem"},
         u"Out of memory. Free some memory or reduce the size of your data, then try again."},
        {{"NUVRAK:legacy_two_part", "interrupt"}, u"Operation terminated by user."},
        {{"NUVRAK:legacy_two_part", "q_incomplete_statement"}, u"This statement is incomplete.{0}"},
        {{"NUVRAK:FileIO", "FlushError"}, u"Output could not be written completely."},
    };
    return table;
}

// Replaces {0} to {9}. With the argument " x", "incomplete.{0}" becomes "incomplete. x"; without
// arguments the "{0}" stays as written. Inserted text is not scanned again, so braces inside an
// argument are kept.
std::u16string substitute(std::u16string const& pattern,
                          std::vector<std::u16string> const& arguments) {
    std::u16string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'{' && i + 2 < pattern.size() && pattern[i + 2] == u'}' &&
            pattern[i + 1] >= u'0' && pattern[i + 1] <= u'9') {
            size_t index = static_cast<size_t>(pattern[i + 1] - u'0');
            if (index < arguments.size()) {
                out += arguments[index];
                // Skips the digit and the closing brace; the loop's own increment steps past the
                // opening one.
                i += 2;
                continue;
            }
        }
        out.push_back(pattern[i]);
    }
    return out;
}

}  // namespace

KdLocale::KdLocale(std::string name) : name_(std::move(name)) {}

KdLocale const& KdLocale::global() {
    static KdLocale const locale("en_US");
    return locale;
}

std::u16string MessageCatalog::get_message(std::string const& catalog, std::string const& key,
                                           std::vector<std::u16string> const& arguments,
                                           KdLocale const&) {
    auto it = entries().find({catalog, key});
    if (it == entries().end()) {
        throw std::out_of_range("no message " + catalog + "/" + key + " in the catalog");
    }
    return substitute(it->second, arguments);
}

// Text conversion is the host's one UTF-16/UTF-8 helper.
std::string to_string(std::u16string_view text) {
    return foundation::text::utf16ToUtf8(text);
}

std::u16string utf8_to_ustring(std::string_view text) {
    return foundation::text::utf8ToUtf16(text);
}

}  // namespace fl::i18n
