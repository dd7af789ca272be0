#pragma once

#include <string>

#include "interpreter/Ast.hpp"
#include "interpreter/Lexer.hpp"

namespace interpreter::detail {

// Parses command text into statements. Throws ParseFailure: 'incomplete' set when the text
// ends inside a for/if/while block (offset: that block's keyword), else a syntax error at the
// offset of the offending text (for unbalanced brackets: the unclosed bracket, or the
// unexpected closing one).
Block parse(std::u16string const& text);

}  // namespace interpreter::detail
