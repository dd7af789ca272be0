#include "interpreter/Lexer.hpp"

#include <array>
#include <cstdlib>

namespace interpreter::detail {
namespace {

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool isNameStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}
bool isNameChar(char16_t c) {
    return isNameStart(c) || isDigit(c);
}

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

bool isKeyword(std::u16string const& s) {
    static constexpr std::array<char16_t const*, 9> keywords = {
        u"for", u"if", u"elseif", u"else", u"while", u"end", u"break", u"continue", u"return"};
    for (auto const* k : keywords) {
        if (s == k) return true;
    }
    return false;
}

}  // namespace

std::vector<Token> tokenize(std::u16string const& text) {
    std::vector<Token> tokens;
    // Every token but the last takes at least one character: one allocation holds them all.
    tokens.reserve(text.size() + 1);
    size_t i = 0;
    bool space = false;
    auto push = [&](Token t) {
        t.spaceBefore = space;
        space = false;
        tokens.push_back(std::move(t));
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
            space = true;
            continue;
        }
        Token t;
        t.offset = i;
        if (lineEnd) {
            t.kind = Token::Kind::Newline;
            i += c == u'\r' ? 2 : 1;
        } else if (isDigit(c) || (c == u'.' && i + 1 < text.size() && isDigit(text[i + 1]))) {
            std::string digits;
            while (i < text.size() && isDigit(text[i])) digits += static_cast<char>(text[i++]);
            if (i < text.size() && text[i] == u'.') {
                digits += '.';
                ++i;
                while (i < text.size() && isDigit(text[i])) digits += static_cast<char>(text[i++]);
            }
            if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
                size_t j = i + 1;
                if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) ++j;
                if (j < text.size() && isDigit(text[j])) {
                    digits += 'e';
                    if (text[i + 1] == u'-') digits += '-';
                    i = j;
                    while (i < text.size() && isDigit(text[i]))
                        digits += static_cast<char>(text[i++]);
                }
            }
            t.kind = Token::Kind::Number;
            t.number = std::strtod(digits.c_str(), nullptr);
        } else if (isNameStart(c)) {
            while (i < text.size() && isNameChar(text[i])) t.text += text[i++];
            t.kind = isKeyword(t.text) ? Token::Kind::Keyword : Token::Kind::Name;
        } else if (c == u'\'' || c == u'"') {
            // A quote written twice stands for itself.
            ++i;
            bool closed = false;
            while (i < text.size() && text[i] != u'\n') {
                if (text[i] == c) {
                    if (i + 1 < text.size() && text[i + 1] == c) {
                        t.text += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                t.text += text[i++];
            }
            if (!closed) {
                throw ParseFailure{false, "parser:unterminatedString",
                                   u"The string is not terminated.", t.offset};
            }
            t.kind = Token::Kind::String;
        } else {
            t.kind = Token::Kind::Op;
            char16_t const next = i + 1 < text.size() ? text[i + 1] : u'\0';
            if (next == u'=' && (c == u'=' || c == u'~' || c == u'<' || c == u'>' || c == u'!')) {
                t.text = {c == u'!' ? u'~' : c, u'='};
                i += 2;
            } else if (isSingleOp(c)) {
                t.text = std::u16string(1, c);
                ++i;
            } else {
                throw ParseFailure{false, "parser:invalidCharacter",
                                   u"Invalid character in the command.", i};
            }
        }
        push(std::move(t));
    }
    Token end;
    end.kind = Token::Kind::End;
    end.offset = text.size();
    push(std::move(end));
    return tokens;
}

}  // namespace interpreter::detail
