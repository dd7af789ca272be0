// libFuzzer target for command separation.
//
// Input layout:
//   byte 0     the length limit: 0 = limit 0 (empty token, nothing consumed), 0xFF = no limit,
//              any other value = that many characters.
//   bytes 1..  the command line, decoded as UTF-8 into UTF-16. A byte that does not start a
//              well-formed sequence (bad lead, truncated, overlong, encoded surrogate, beyond
//              U+10FFFF) becomes the lone surrogate U+DC00 + byte, so every byte string is a
//              command line and lone surrogates are reachable too. Newline and carriage return
//              are single bytes, which keeps the seeds readable and lets mutations hit them.
//
// Each input runs three walks and traps on the first broken invariant:
//   - the bare tokenizer with the newline strategy over the raw text,
//   - the bare tokenizer with the whole-text strategy over the raw text,
//   - the user command-line state over the line, once with no limit (how the plugin walks a
//     line) and once with the input's limit set on the state's master separator.
// Every walk is bounded by the number of characters it can consume, so a walk that stops
// consuming is reported instead of spinning until the time-out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "plugins/CmdSeparator.hpp"

namespace {

using tzk::CmdSeparator;
using tzk::CmdTokenizer;
using tzk::UserEvalCommandState;
using Tokens = std::vector<std::u16string>;

[[noreturn]] void fail(char const* what) {
    fuzzsupport::fail("CmdSeparator", what);
}

void check(bool ok, char const* what) {
    if (!ok) fail(what);
}

using fuzzsupport::decode;

uint64_t limitOf(uint8_t byte) {
    return byte == 0xFF ? CmdSeparator::kNoLimit : byte;
}

// The expected cut, computed independently: pieces ending just after each newline (or at the
// end of the text), or the whole text as one piece, then every piece cut into chunks of at most
// limit characters.
Tokens expectedTokens(std::u16string const& text, bool splitAtNewline, uint64_t limit) {
    Tokens pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.size();
        if (splitAtNewline) {
            size_t const newline = text.find(u'\n', start);
            if (newline != std::u16string::npos) stop = newline + 1;
        }
        pieces.push_back(text.substr(start, stop - start));
        start = stop;
    }
    if (limit == CmdSeparator::kNoLimit) return pieces;
    Tokens chunks;
    for (auto const& piece : pieces)
        for (size_t at = 0; at < piece.size(); at += limit)
            chunks.push_back(piece.substr(at, limit));
    return chunks;
}

std::u16string joined(Tokens const& tokens) {
    std::u16string out;
    for (auto const& token : tokens) out += token;
    return out;
}

// Checks the tokens of one walk over text: nothing lost or added, none empty, none over the
// limit, and for the newline strategy at most one newline, as the last character.
void checkTokens(Tokens const& tokens, std::u16string const& text, bool splitAtNewline,
                 uint64_t limit) {
    check(joined(tokens) == text, "tokens joined differ from the text");
    for (auto const& token : tokens) {
        check(!token.empty(), "empty token in a walk");
        check(limit == CmdSeparator::kNoLimit || token.size() <= limit, "token over the limit");
        if (splitAtNewline) {
            size_t const newline = token.find(u'\n');
            check(newline == std::u16string::npos || newline + 1 == token.size(),
                  "newline inside a token");
        }
    }
    check(tokens == expectedTokens(text, splitAtNewline, limit), "tokens differ from the cut");
}

// The bare tokenizer: every token consumes at least one character, so a walk over n
// characters takes at most n steps.
void walkTokenizer(std::u16string const& text, bool splitAtNewline, uint64_t limit) {
    CmdSeparator const separator(splitAtNewline, limit);
    CmdTokenizer tokens(text.cbegin(), text.cend(), separator);
    if (limit == 0) {
        // An empty token that consumes nothing, however often it is asked for; the empty
        // text has no tokens at all.
        auto next = text.cbegin();
        std::u16string token = u"stale";
        check(separator(next, text.cend(), token), "limit 0 produced no token");
        check(token.empty() && next == text.cbegin(), "limit 0 consumed characters");
        auto position = tokens.begin();
        check((position == tokens.end()) == text.empty(), "limit 0 begin differs from the text");
        for (int step = 0; step < 3 && position != tokens.end(); ++step, ++position)
            check(position->empty(), "limit 0 token not empty");
        return;
    }
    Tokens out;
    for (auto position = tokens.begin(); position != tokens.end(); ++position) {
        check(out.size() < text.size(), "tokenizer walk does not end");
        out.push_back(*position);
    }
    checkTokens(out, text, splitAtNewline, limit);
}

// The state as the user command-line plugin walks it, with the given limit on its master
// separator (which steers the position that the state handed out).
void walkState(std::u16string const& line, uint64_t limit) {
    UserEvalCommandState state(line);
    std::u16string normalised = line;
    if (normalised.empty() || normalised.back() != u'\n') normalised.push_back(u'\n');
    check(state.text() == normalised, "state text is not the line with a final newline");
    check(!state.atEnd(), "state built from a line starts at the end");
    check(state.currentToken().empty(), "state does not start before the first command");
    check(state.getMaxLength() == CmdSeparator::kNoLimit, "state starts with a limit");

    state.setMaxLength(limit);
    if (limit == 0) {
        // Stalls before the first command; lifting the limit walks on from there.
        state.advance();
        check(!state.atEnd() && state.currentToken().empty(), "limit 0 moved the state");
        state.setMaxLength(CmdSeparator::kNoLimit);
        limit = CmdSeparator::kNoLimit;
    }
    Tokens commands;
    for (;;) {
        bool const more = state.hasMore();
        state.advance();
        check(more == !state.atEnd(), "hasMore disagrees with the next advance");
        if (state.atEnd()) break;
        check(commands.size() < normalised.size(), "state walk does not end");
        commands.push_back(state.currentToken());
    }
    state.advance();
    check(state.atEnd() && !state.hasMore(), "the end of the state is not final");

    checkTokens(commands, normalised, true, limit);
    if (limit == CmdSeparator::kNoLimit) {
        for (auto const& command : commands)
            check(command.back() == u'\n', "command does not end in a newline");
    } else {
        // Every line of the normalised text ends in a newline, so only full chunks lack one.
        for (auto const& command : commands)
            check(command.back() == u'\n' || command.size() == limit,
                  "short command without a newline");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) {
        // No packet: no text, no command.
        UserEvalCommandState state(boost::none);
        check(state.text().empty() && state.atEnd() && !state.hasMore(), "packet-less state");
        walkState(std::u16string(), CmdSeparator::kNoLimit);
        return 0;
    }
    uint64_t const limit = limitOf(data[0]);
    std::u16string const text = decode(data + 1, size - 1);
    walkTokenizer(text, true, limit);
    walkTokenizer(text, false, limit);
    walkState(text, CmdSeparator::kNoLimit);
    if (limit != CmdSeparator::kNoLimit) walkState(text, limit);
    return 0;
}
