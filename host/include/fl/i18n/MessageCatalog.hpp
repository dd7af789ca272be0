#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/HostExport.hpp"

namespace fl::i18n {

// The locale in which catalog messages are read. The stand-in knows one locale.
class TZKHOST_API KdLocale {
  public:
    explicit KdLocale(std::string name);
    // The process locale.
    static KdLocale const& global();
    std::string const& name() const { return name_; }

  private:
    std::string name_;
};

// The host's message catalog: messages by catalog and key, with "{0}", "{1}", ... replaced by
// the arguments. The stand-in holds a small in-memory table.
class TZKHOST_API MessageCatalog {
  public:
    // Throws std::out_of_range for an entry that the catalog does not hold.
    static std::u16string get_message(std::string const& catalog, std::string const& key,
                                      std::vector<std::u16string> const& arguments,
                                      KdLocale const& locale);
};

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
TZKHOST_API std::string to_string(std::u16string_view text);
// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
TZKHOST_API std::u16string utf8_to_ustring(std::string_view text);

}  // namespace fl::i18n
