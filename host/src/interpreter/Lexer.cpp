/*
 * Splits source text into tokens in one scan from left to right. Blanks and comments yield no
 * token but set a flag that the next token carries as spaceBefore, which the parser needs to
 * separate elements inside brackets. Token text is a view into the input or into Tokens::strings,
 * so both must outlive the tokens. Input that fits no rule throws ParseFailure with its offset;
 * otherwise the list ends with an End token.
 */
#include "interpreter/Lexer.hpp"

#include <array>
#include <cstdlib>

namespace interpreter::detail {
namespace {

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
// Names are ASCII only: a letter such as 'é' outside a string or comment ends in
// parser:invalidCharacter.
bool isNameStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}
bool isNameChar(char16_t c) {
    return isNameStart(c) || isDigit(c);
}

// Digits from i on, at most 15 of them, followed by neither a point nor an exponent.
bool isShortInteger(std::u16string const& text, size_t i) {
    size_t j = i;
    while (j < text.size() && isDigit(text[j])) ++j;
    // Fifteen digits stay below 1e15 and so below 2^53, the range in which a double holds each
    // whole number exactly.
    if (j - i > 15) return false;
    return j == text.size() || (text[j] != u'.' && text[j] != u'e' && text[j] != u'E');
}

// '~' and '!' are missing here because they are accepted only as the first half of "~=" and "!=".
bool isSingleOp(char16_t c) {
    switch (c) {
        case u'+':
        case u'-':
        case u'*':
        case u'/':
        case u'(':
        case u')':
        case u'[':
        case u']':
        case u'=':
        case u',':
        case u';':
        case u':':
        case u'<':
        case u'>':
            return true;
        default:
            return false;
    }
}

// Compares the whole name and its case, so "ending" and "End" are ordinary names.
bool isKeyword(std::u16string_view s) {
    static constexpr std::array<char16_t const*, 9> keywords = {
        u"for", u"if", u"elseif", u"else", u"while", u"end", u"break", u"continue", u"return"};
    for (auto const* k : keywords) {
        if (s == k) return true;
    }
    return false;
}

}  // namespace

Tokens tokenize(std::u16string const& text) {
    Tokens result;
    std::vector<Token>& tokens = result.list;
    // Every token but the last takes at least one character: one allocation holds them all.
    tokens.reserve(text.size() + 1);
    std::u16string_view const all(text);
    size_t i = 0;
    bool space = false;
    // Hands the pending whitespace flag to the token and clears it, so the flag describes only the
    // gap right before that token.
    auto push = [&](Token t) {
        t.spaceBefore = space;
        space = false;
        tokens.push_back(t);
    };
    while (i < text.size()) {
        char16_t c = text[i];
        // A carriage return before the newline belongs to the line end, not to the line:
        // an error at the end of the line points just past its last character.
        bool const lineEnd =
            c == u'\n' || (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n');
        if (!lineEnd && (c == u' ' || c == u'\t' || c == u'\r')) {
            space = true;
            ++i;
            continue;
        }
        if (c == u'%') {
            while (i < text.size() && text[i] != u'\n') ++i;
            // A comment counts as whitespace. Its newline is left in place, so it still yields a
            // Newline token that ends the statement.
            space = true;
            continue;
        }
        Token t;
        t.offset = i;
        if (lineEnd) {
            t.kind = Token::Kind::Newline;
            // "\r\n" gives one Newline token, not two.
            i += c == u'\r' ? 2 : 1;
        } else if (isDigit(c) && isShortInteger(text, i)) {
            // A whole number of a few digits is exact as a double: no conversion of its text.
            double value = 0;
            while (i < text.size() && isDigit(text[i])) value = value * 10 + (text[i++] - u'0');
            t.kind = Token::Kind::Number;
            t.number = value;
        } else if (isDigit(c) || (c == u'.' && i + 1 < text.size() && isDigit(text[i + 1]))) {
            // The number's characters are collected as plain chars for strtod, with the forms
            // "3.", ".5" and "1.5e-3" all accepted.
            std::string digits;
            while (i < text.size() && isDigit(text[i])) digits += static_cast<char>(text[i++]);
            if (i < text.size() && text[i] == u'.') {
                digits += '.';
                ++i;
                while (i < text.size() && isDigit(text[i])) digits += static_cast<char>(text[i++]);
            }
            if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
                // The exponent is taken only if a digit follows the 'e' and its optional sign. In
                // "2e+x" the number is 2, and 'e' is then read as a name.
                size_t j = i + 1;
                if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) ++j;
                if (j < text.size() && isDigit(text[j])) {
                    digits += 'e';
                    // A '+' sign is dropped, as it does not change the value.
                    if (text[i + 1] == u'-') digits += '-';
                    i = j;
                    while (i < text.size() && isDigit(text[i]))
                        digits += static_cast<char>(text[i++]);
                }
            }
            t.kind = Token::Kind::Number;
            t.number = std::strtod(digits.c_str(), nullptr);
        } else if (isNameStart(c)) {
            size_t const start = i;
            while (i < text.size() && isNameChar(text[i])) ++i;
            t.text = all.substr(start, i - start);
            t.kind = isKeyword(t.text) ? Token::Kind::Keyword : Token::Kind::Name;
        } else if (c == u'\'' || c == u'"') {
            // A quote written twice stands for itself: such a string is kept unquoted.
            ++i;
            size_t const start = i;
            bool closed = false;
            bool doubled = false;
            // A string cannot run over a line end: a newline before the closing quote leaves it
            // unterminated.
            while (i < text.size() && text[i] != u'\n') {
                if (text[i] == c) {
                    if (i + 1 < text.size() && text[i + 1] == c) {
                        doubled = true;
                        i += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                ++i;
            }
            // At this point i is at the closing quote, so the view holds neither of the outer
            // quotes.
            std::u16string_view const quoted = all.substr(start, i - start);
            if (closed) ++i;
            if (doubled) {
                // The token keeps a view of this string, so its characters must not move when
                // further strings are added. A deque leaves its elements in place when it grows at
                // the end; a vector could move them.
                std::u16string& unquoted = result.strings.emplace_back();
                for (size_t k = 0; k < quoted.size(); ++k) {
                    unquoted += quoted[k];
                    // Quotes inside the content come in pairs, since a lone one would have closed
                    // the string. The first is copied and the second skipped: it''s becomes it's.
                    if (quoted[k] == c) ++k;
                }
                t.text = unquoted;
            } else {
                t.text = quoted;
            }
            if (!closed) {
                // The offset is that of the opening quote, not of the place where the text ran
                // out.
                throw ParseFailure{false, "parser:unterminatedString",
                                   u"The string is not terminated.", t.offset};
            }
            t.kind = Token::Kind::String;
        } else {
            t.kind = Token::Kind::Op;
            char16_t const next = i + 1 < text.size() ? text[i + 1] : u'\0';
            // Two-character operators are tried first, or "<=" would be split into '<' and '='.
            if (next == u'=' && (c == u'=' || c == u'~' || c == u'<' || c == u'>' || c == u'!')) {
                // "!=" is stored as "~=", so the parser has one spelling to compare. The literal
                // lives as long as the program, so the view stays valid.
                t.text = c == u'!' ? std::u16string_view(u"~=") : all.substr(i, 2);
                i += 2;
            } else if (isSingleOp(c)) {
                t.text = all.substr(i, 1);
                ++i;
            } else {
                throw ParseFailure{false, "parser:invalidCharacter",
                                   u"Invalid character in the command.", i};
            }
        }
        push(t);
    }
    // The parser relies on this last token: its lookahead stops here, and errors at the end of the
    // text take their offset from it.
    Token end;
    end.kind = Token::Kind::End;
    end.offset = text.size();
    push(end);
    return result;
}

}  // namespace interpreter::detail
