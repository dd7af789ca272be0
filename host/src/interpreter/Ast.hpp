#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace interpreter::detail {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// The operators between the terms of a chain.
enum class BinaryOp : unsigned char {
    Add,
    Subtract,
    Multiply,
    Divide,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Equal,
    NotEqual
};

// The operator as written ("~=" for NotEqual), and the operator of such a text.
std::u16string textOf(BinaryOp op);
BinaryOp binaryOpOf(std::u16string_view text);

// An expression of the command language.
struct Expr {
    enum class Kind {
        Number,  // number
        String,  // text
        Name,    // text: a variable, or a function called without arguments
        Call,    // text(args): indexing of a variable or a call of a function
        Unary,   // op args[0]
        Binary,  // args[0] ops[0] args[1] ops[1] args[2] ...: a chain of one precedence level,
                 // folded from the left; flat, so that a long chain costs no recursion
        Range,   // args[0]:args[1] or args[0]:args[1]:args[2] (start, step, stop)
        Matrix,  // [args...], a row
    };
    Kind kind = Kind::Number;
    size_t offset = 0;
    double number = 0;
    std::u16string text;
    std::u16string op;          // Unary: "+" or "-"
    std::vector<BinaryOp> ops;  // Binary: the operators between the terms
    std::vector<ExprPtr> args;
};

struct Stmt;
using Block = std::vector<Stmt>;

// A statement; 'display' is false when it ended with ';'.
struct Stmt {
    enum class Kind { Expression, Assign, If, For, While, Break, Continue, Return };
    Kind kind = Kind::Expression;
    size_t offset = 0;
    bool display = true;
    std::u16string target;  // Assign, For: the variable
    ExprPtr expr;           // Expression, Assign: the value; For: the range; While: the condition
    std::vector<std::pair<ExprPtr, Block>> branches;  // If: conditions with their blocks
    Block body;                                       // For, While: the body; If: the else block
};

}  // namespace interpreter::detail
