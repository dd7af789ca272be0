#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace interpreter::detail {

struct Token {
    enum class Kind { Number, String, Name, Keyword, Op, Newline, End };
    Kind kind = Kind::End;
    size_t offset = 0;
    bool spaceBefore = false;  // whitespace (or a comment) right before the token
    std::u16string text;       // Name, Keyword, Op: as written; String: the unquoted content
    double number = 0;
};

// A lexical or syntax error, or the end of the text inside an open block.
struct ParseFailure {
    bool incomplete = false;
    std::string identifier;
    std::u16string message;
    size_t offset = 0;
};

// Splits the text into tokens ending with one End token; throws ParseFailure.
std::vector<Token> tokenize(std::u16string const& text);

}  // namespace interpreter::detail
