#pragma once

#include <cstdint>
#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/tokenizer.hpp>

#include "tzk/Export.hpp"

namespace tzk {

// The tokenizer function that cuts a command line into commands. It splits at newlines only
// (the newline belongs to its command); semicolons, commas and continuations are the
// interpreter's business. All copies of one separator share its length limit and its lock, so
// the owner can switch how the tokenizer and its iterators cut.
// Exported only so that the library's tests can reach it.
class CmdSeparator {
  public:
    using Iterator = std::u16string::const_iterator;
    using Strategy = bool (CmdSeparator::*)(Iterator&, Iterator, std::u16string&) const;

    static constexpr uint64_t kNoLimit = UINT64_MAX;

    CmdSeparator();
    CmdSeparator(bool splitAtNewline, uint64_t maxLength);
    CmdSeparator(CmdSeparator const& other);
    CmdSeparator& operator=(CmdSeparator const& other);
    virtual ~CmdSeparator();

    // Produces the next token from [next, end) and moves next past it. A limit of 0 yields an
    // empty token and consumes nothing; another limit cuts the token at that many characters,
    // and the rest starts the next token.
    bool operator()(Iterator& next, Iterator end, std::u16string& token) const;
    void reset() {}

    uint64_t getMaxLength() const;
    void setMaxLength(uint64_t maxLength);

    // Whether operator() at next gives a token, without making it: what both strategies answer
    // for a limit other than 0, which cuts no range to nothing.
    bool yieldsToken(Iterator next, Iterator end) const;

    // One token per line, the newline included; a carriage return is an ordinary character.
    bool separateAtNewline(Iterator& next, Iterator end, std::u16string& token) const;
    // The whole rest as one token.
    bool separateWholeText(Iterator& next, Iterator end, std::u16string& token) const;

  private:
    boost::shared_ptr<uint64_t> maxLength_;
    Strategy strategy_;
    boost::shared_ptr<boost::recursive_mutex> mutex_;
};

using CmdTokenizer = boost::tokenizer<CmdSeparator, CmdSeparator::Iterator, std::u16string>;
using CmdTokenIterator = CmdTokenizer::iterator;

// The commands of one command line and the position among them, as the user command-line
// plugin walks them. The text always ends in a newline unless there is no packet at all. Not
// copyable or movable: the iterators point into the state's own text.
class UserEvalCommandState {
  public:
    // packetText is the packet's command text, none (null) when there is no packet; it is read
    // once, into the state's own text.
    explicit UserEvalCommandState(std::u16string const* packetText);
    explicit UserEvalCommandState(boost::optional<std::u16string> const& packetText)
        : UserEvalCommandState(packetText ? &*packetText : nullptr) {}
    UserEvalCommandState(UserEvalCommandState const&) = delete;
    UserEvalCommandState& operator=(UserEvalCommandState const&) = delete;

    // The command text made from a packet's text: empty without a packet, else the text with a
    // newline appended unless it already ends in one.
    static std::u16string makeCommandText(std::u16string const* packetText);

    // Moves the current position one command on; at the end it stays there.
    void advance();
    bool atEnd() const;
    // Whether a command follows the current position; moves nothing.
    bool hasMore() const;
    // The command at the current position (empty before the first one).
    std::u16string const& currentToken() const { return *current_; }
    CmdTokenIterator const& current() const { return current_; }
    CmdTokenIterator end() const { return tokens_.end(); }

    uint64_t getMaxLength() const { return separator_.getMaxLength(); }
    void setMaxLength(uint64_t maxLength) { separator_.setMaxLength(maxLength); }
    std::u16string const& text() const { return text_; }

  private:
    CmdSeparator separator_;
    CmdTokenizer tokens_;
    CmdTokenIterator current_;
    std::u16string text_;
};

}  // namespace tzk
