#include "plugins/CmdSeparator.hpp"

#include <algorithm>
#include <mutex>

namespace tzk {

CmdSeparator::CmdSeparator() : CmdSeparator(true, kNoLimit) {}

CmdSeparator::CmdSeparator(bool splitAtNewline, uint64_t maxLength)
    : maxLength_(new uint64_t(maxLength)),
      strategy_(splitAtNewline ? &CmdSeparator::separateAtNewline
                               : &CmdSeparator::separateWholeText),
      mutex_(new boost::recursive_mutex) {}

CmdSeparator::CmdSeparator(CmdSeparator const& other) = default;
CmdSeparator& CmdSeparator::operator=(CmdSeparator const& other) = default;
CmdSeparator::~CmdSeparator() = default;

bool CmdSeparator::operator()(Iterator& next, Iterator end, std::u16string& token) const {
    std::lock_guard lock(*mutex_);
    Iterator const start = next;
    uint64_t const limit = getMaxLength();
    if (limit == 0) {
        token.clear();
        return true;
    }
    // The strategy sees at most limit characters, so a long line costs its limit, not its
    // length. The token is the same as cutting the strategy's whole token to the limit and
    // winding next back by the excess: a newline within the first limit characters ends the
    // token there, and without one the token is exactly those limit characters.
    Iterator bound = end;
    if (limit != kNoLimit && static_cast<uint64_t>(end - start) > limit)
        bound = start + static_cast<std::ptrdiff_t>(limit);
    return (this->*strategy_)(next, bound, token);
}

uint64_t CmdSeparator::getMaxLength() const {
    std::lock_guard lock(*mutex_);
    return *maxLength_;
}

void CmdSeparator::setMaxLength(uint64_t maxLength) {
    std::lock_guard lock(*mutex_);
    *maxLength_ = maxLength;
}

bool CmdSeparator::yieldsToken(Iterator next, Iterator end) const {
    return getMaxLength() == 0 || next != end;
}

bool CmdSeparator::separateAtNewline(Iterator& next, Iterator end, std::u16string& token) const {
    std::lock_guard lock(*mutex_);
    token.clear();
    if (next == end) return false;
    Iterator tokenEnd = std::find(next, end, u'\n');
    if (tokenEnd != end) ++tokenEnd;
    token.assign(next, tokenEnd);
    next = tokenEnd;
    return true;
}

bool CmdSeparator::separateWholeText(Iterator& next, Iterator end, std::u16string& token) const {
    std::lock_guard lock(*mutex_);
    token.assign(next, end);
    next = end;
    return !token.empty();
}

UserEvalCommandState::UserEvalCommandState(std::u16string const* packetText)
    : separator_(true, CmdSeparator::kNoLimit),
      tokens_(CmdSeparator::Iterator(), CmdSeparator::Iterator(),
              CmdSeparator(true, CmdSeparator::kNoLimit)),
      current_(),
      text_(makeCommandText(packetText)) {
    tokens_.assign(text_.cbegin(), text_.cend(), separator_);
    // With limit 0 the first position yields an empty token and consumes nothing, so the
    // position starts before the first command (valid unless the text is empty).
    separator_.setMaxLength(0);
    current_ = tokens_.begin();
    separator_.setMaxLength(CmdSeparator::kNoLimit);
}

std::u16string UserEvalCommandState::makeCommandText(std::u16string const* packetText) {
    if (!packetText) return {};
    // One copy of the text, with room for the newline.
    std::u16string text;
    text.reserve(packetText->size() + 1);
    text.append(*packetText);
    if (text.empty() || text.back() != u'\n') text.push_back(u'\n');
    return text;
}

void UserEvalCommandState::advance() {
    // The end position has no successor.
    if (!atEnd()) ++current_;
}

bool UserEvalCommandState::atEnd() const {
    return current_ == tokens_.end();
}

bool UserEvalCommandState::hasMore() const {
    // Asked of the separator where the next command would start: no copy of the current one.
    return !atEnd() && separator_.yieldsToken(current_.base(), current_.end());
}

}  // namespace tzk
