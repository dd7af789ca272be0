#pragma once

#include <exception>
#include <string>
#include <vector>

#include "foundation/HostExport.hpp"
#include "foundation/exception/IUserException.hpp"

namespace foundation::core::except {

// Names a catalog message: component ("NUVRAK:FileIO"), key ("FlushError") and arguments.
class TZKHOST_API MessageID {
  public:
    MessageID(std::string component, std::string key, std::vector<std::u16string> arguments = {});
    std::string const& getComponent() const { return component_; }
    std::string const& getKey() const { return key_; }
    std::vector<std::u16string> const& getArguments() const { return arguments_; }
    // "component:key".
    std::string getID() const { return component_ + ":" + key_; }
    // The catalog's text, or the identifier when the catalog has no such message.
    std::u16string getText() const;

  private:
    std::string component_;
    std::string key_;
    std::vector<std::u16string> arguments_;
};

// The host's exception template: a user exception of one kind (Tag) that is also a Base.
template <class Tag, class Base = std::exception, class Extra = void>
class Exception : public IUserException, public Base {
  public:
    explicit Exception(MessageID id)
        : id_(std::move(id)), text_(id_.getText()), narrow_(text_.begin(), text_.end()) {}
    char const* what() const noexcept override { return narrow_.c_str(); }
    std::string GetID() const override { return id_.getID(); }
    std::u16string GetUnicodeMessageTxt() const override { return text_; }
    MessageID const& getMessageID() const { return id_; }

  private:
    MessageID id_;
    std::u16string text_;
    std::string narrow_;
};

}  // namespace foundation::core::except

namespace NUVRAK::FileIO {
// The output of a request could not be flushed.
struct FlushError;
}  // namespace NUVRAK::FileIO
