#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace interpreter::detail {

struct Token {
    enum class Kind { Number, String, Name, Keyword, Op, Newline, End };
    Kind kind = Kind::End;
    size_t offset = 0;
    bool spaceBefore = false;  // whitespace (or a comment) right before the token
    // Name, Keyword, Op: as written ("~=" also for "!="); String: the unquoted content. A view
    // into the tokenized text or into Tokens::strings, so that a token is copied as plain data.
    std::u16string_view text;
    double number = 0;
};

// The tokens of a text, ending with one End token. They view the text, which must outlive
// them, and the unquoted strings kept here.
struct Tokens {
    std::vector<Token> list;
    std::deque<std::u16string> strings;
};

// A lexical or syntax error, or the end of the text inside an open block.
struct ParseFailure {
    bool incomplete = false;
    std::string identifier;
    std::u16string message;
    size_t offset = 0;
};

// Splits the text into tokens; throws ParseFailure.
Tokens tokenize(std::u16string const& text);

}  // namespace interpreter::detail
