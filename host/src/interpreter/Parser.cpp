/*
 * Builds the statement tree by recursive descent over a token list made in full beforehand, so a
 * lexical error anywhere is reported before a syntax error. parseBlock and parseStatement call
 * each other for nested blocks. Expressions descend from parseExpr through ranges, sums, products
 * and signs to parsePrimary, each level binding tighter than the one before. All methods share the
 * cursor pos_, which only moves forward, and the counts of open loops, brackets and nesting. An
 * error throws ParseFailure and ends the whole parse.
 */
#include "interpreter/Parser.hpp"

#include <vector>

namespace interpreter::detail {

namespace {

// Each statement, each parseExpr call and each sign takes one level. A plain "x" uses two, and
// "((x))" uses four: the statement, the outer expression and one for each parenthesis.
constexpr int maxNesting = 200;

[[noreturn]] void invalid(std::string id, std::u16string message, size_t offset) {
    throw ParseFailure{false, std::move(id), std::move(message), offset};
}

[[noreturn]] void invalidExpression(size_t offset) {
    invalid("parser:invalidExpression", u"Invalid expression.", offset);
}

[[noreturn]] void unbalanced(size_t offset) {
    invalid("parser:unbalancedBrackets", u"Parentheses or brackets do not balance.", offset);
}

class Parser {
  public:
    // The tokens view the text, so a Parser must not outlive it.
    explicit Parser(std::u16string const& text) : tokens_(tokenize(text)) {}

    Block parseAll() { return parseBlock(nullptr); }

  private:
    // Keeps the nesting of statements and expressions bounded, so that deeply nested input
    // is a syntax error and not a stack overflow.
    struct Nesting {
        // If this throws, the destructor does not run and the count stays one too high. That does
        // no harm, because the failure ends the parse and this Parser is not used again.
        explicit Nesting(Parser& p, size_t offset) : p_(p) {
            if (++p_.nesting_ > maxNesting) {
                invalid("parser:tooDeep", u"The command is nested too deeply.", offset);
            }
        }
        ~Nesting() { --p_.nesting_; }
        Parser& p_;
    };

    // The innermost open bracket kind decides how whitespace reads: inside [ ] it separates
    // elements.
    // Its opening offset names the bracket that a missing closer leaves unbalanced.
    struct Group {
        // Parentheses inside brackets make whitespace plain again: "[(1 -2)]" is the single
        // element 1 - 2, while "[1 -2]" has two.
        Group(Parser& p, bool brackets, size_t offset) : p_(p) {
            p_.groups_.push_back({brackets, offset});
        }
        ~Group() { p_.groups_.pop_back(); }
        Parser& p_;
    };

    // Looking past the end gives the End token. The list is never empty, because tokenize adds
    // that token even for empty text.
    Token const& peek(size_t k = 0) const {
        size_t i = pos_ + k;
        return i < tokens_.list.size() ? tokens_.list[i] : tokens_.list.back();
    }
    // The cursor stays on the End token once it gets there. The returned reference remains valid
    // for the whole parse, since the list does not change after construction; parseStatement
    // depends on this when it keeps the opener while parsing the body.
    Token const& take() {
        Token const& t = peek();
        if (pos_ < tokens_.list.size() - 1) ++pos_;
        return t;
    }
    // The kind is checked as well as the text, so the string '=' is not mistaken for the operator.
    // The size check keeps "==" from matching '='.
    static bool isOp(Token const& t, char16_t op) {
        return t.kind == Token::Kind::Op && t.text.size() == 1 && t.text[0] == op;
    }
    static bool isKeyword(Token const& t, std::u16string_view k) {
        return t.kind == Token::Kind::Keyword && t.text == k;
    }
    static bool endsBlock(Token const& t) {
        return isKeyword(t, u"end") || isKeyword(t, u"else") || isKeyword(t, u"elseif");
    }
    bool inBrackets() const { return !groups_.empty() && groups_.back().first; }

    // Statements up to the end of the text (opener null) or up to the end/else/elseif that
    // closes the block whose keyword is 'opener' (left for the caller to take).
    Block parseBlock(Token const* opener) {
        Block block;
        for (;;) {
            Token const& t = peek();
            // Empty statements are skipped, and so is the separator after a block's header, like
            // the comma in "if a, b, end".
            if (t.kind == Token::Kind::Newline || isOp(t, u',') || isOp(t, u';')) {
                take();
                continue;
            }
            if (t.kind == Token::Kind::End) {
                if (opener != nullptr) {
                    // The only failure marked incomplete: more text could still finish the block.
                    // Name and offset are those of the innermost open block.
                    throw ParseFailure{
                        true, "parser:incompleteStatement",
                        u"The '" + std::u16string(opener->text) + u"' block has no 'end'.",
                        opener->offset};
                }
                return block;
            }
            if (endsBlock(t)) {
                if (opener == nullptr) {
                    invalid("parser:unexpectedKeyword",
                            u"'" + std::u16string(t.text) + u"' without an open block.", t.offset);
                }
                return block;
            }
            block.push_back(parseStatement());
        }
    }

    // The first token selects the kind of statement, and every kind then goes through
    // parseTerminator, blocks after their 'end' included.
    Stmt parseStatement() {
        Token const& t = peek();
        Nesting nesting(*this, t.offset);
        Stmt s;
        s.offset = t.offset;
        if (isKeyword(t, u"for")) {
            Token const& opener = take();
            s.kind = Stmt::Kind::For;
            Token const& var = take();
            if (var.kind != Token::Kind::Name) invalidExpression(var.offset);
            s.target = var.text;
            if (!isOp(peek(), u'=')) invalidExpression(peek().offset);
            take();
            s.expr = parseExpr();
            // Raised only while the body is parsed, so that break and continue can tell whether a
            // loop surrounds them. No guard object is needed, as an exception ends the parse.
            ++loops_;
            s.body = parseBlock(&opener);
            --loops_;
            closeBlock(opener);
        } else if (isKeyword(t, u"while")) {
            Token const& opener = take();
            s.kind = Stmt::Kind::While;
            s.expr = parseExpr();
            ++loops_;
            s.body = parseBlock(&opener);
            --loops_;
            closeBlock(opener);
        } else if (isKeyword(t, u"if")) {
            Token const& opener = take();
            s.kind = Stmt::Kind::If;
            ExprPtr cond = parseExpr();
            // The loop count is left alone here, so a break inside an if inside a loop is
            // accepted.
            Block body = parseBlock(&opener);
            s.branches.emplace_back(std::move(cond), std::move(body));
            // Each condition is stored with its body in written order; the else part goes to
            // s.body. The opener stays the 'if' throughout, so a missing 'end' is reported at the
            // 'if' and not at the latest elseif.
            while (isKeyword(peek(), u"elseif")) {
                take();
                ExprPtr c = parseExpr();
                Block b = parseBlock(&opener);
                s.branches.emplace_back(std::move(c), std::move(b));
            }
            if (isKeyword(peek(), u"else")) {
                take();
                s.body = parseBlock(&opener);
            }
            // The body after else may have stopped at another else or elseif, which is an error
            // here.
            if (!isKeyword(peek(), u"end")) {
                invalid("parser:unexpectedKeyword",
                        u"'" + std::u16string(peek().text) + u"' out of place.", peek().offset);
            }
            take();
        } else if (isKeyword(t, u"break") || isKeyword(t, u"continue")) {
            if (loops_ == 0) {
                invalid("parser:outsideLoop", u"'" + std::u16string(t.text) + u"' outside a loop.",
                        t.offset);
            }
            s.kind = isKeyword(t, u"break") ? Stmt::Kind::Break : Stmt::Kind::Continue;
            take();
        } else if (isKeyword(t, u"return")) {
            s.kind = Stmt::Kind::Return;
            take();
        } else if (t.kind == Token::Kind::Name && isOp(peek(1), u'=')) {
            // Only a plain name can be a target. "a == 1" does not come here because "==" is a
            // single token, and "a(1) = 2" is read as the expression a(1) and then fails at the
            // '='.
            s.kind = Stmt::Kind::Assign;
            s.target = take().text;
            take();
            s.expr = parseExpr();
        } else {
            s.kind = Stmt::Kind::Expression;
            s.expr = parseExpr();
        }
        s.display = parseTerminator();
        return s;
    }

    // After the body of a for or while block: its 'end'.
    void closeBlock(Token const& opener) {
        // parseBlock stops at end, else and elseif alike, so "for i = 1:3, else" arrives here with
        // the 'else'.
        if (!isKeyword(peek(), u"end")) {
            invalid("parser:unexpectedKeyword",
                    u"'" + std::u16string(peek().text) + u"' without a matching 'if'.",
                    peek().offset);
        }
        take();
    }

    // What ends a statement: ',' or a line end shows its value, ';' suppresses it.
    bool parseTerminator() {
        Token const& t = peek();
        if (isOp(t, u',')) {
            take();
            return true;
        }
        if (isOp(t, u';')) {
            take();
            return false;
        }
        // These tokens are not taken. parseBlock still needs them to skip the line end, finish the
        // text or close the block, as in "if a, b end".
        if (t.kind == Token::Kind::Newline || t.kind == Token::Kind::End || endsBlock(t)) {
            return true;
        }
        if (isOp(t, u')') || isOp(t, u']')) unbalanced(t.offset);
        invalid("parser:unexpectedText", u"Unexpected text after the statement.", t.offset);
    }

    ExprPtr make(Expr::Kind kind, size_t offset) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->offset = offset;
        return e;
    }

    // Adds 'op right' to the chain that 'left' starts; the chain node is made at its first
    // operator. Chains stay flat however long they are: evaluating and destroying them needs
    // no recursion over their length.
    void extend(ExprPtr& chain, ExprPtr& left, Token const& op, ExprPtr right) {
        // For "1 - 2 + 3" the chain gets args 1, 2, 3 and ops '-', '+', so there is always one
        // more operand than operators. The first call moves 'left' away, which is why callers
        // return the chain whenever it exists.
        if (!chain) {
            chain = make(Expr::Kind::Binary, op.offset);
            chain->args.push_back(std::move(left));
        }
        chain->ops.push_back(binaryOpOf(op.text));
        chain->args.push_back(std::move(right));
    }

    // Comparisons bind loosest: "1:3 == x + 1" compares the range 1:3 with the sum.
    ExprPtr parseExpr() {
        Nesting nesting(*this, peek().offset);
        ExprPtr l = parseRange();
        ExprPtr chain;
        for (;;) {
            Token const& t = peek();
            if (t.kind != Token::Kind::Op) break;
            if (t.text != u"<" && t.text != u"<=" && t.text != u">" && t.text != u">=" &&
                t.text != u"==" && t.text != u"~=") {
                break;
            }
            Token const& op = take();
            extend(chain, l, op, parseRange());
        }
        return chain ? std::move(chain) : std::move(l);
    }

    // Operands are kept in written order: "1:2:10" gives args 1, 2, 10, and "1:n+1" ends at n+1.
    // At most three are read, so a further ':' is left over and rejected by the caller.
    ExprPtr parseRange() {
        ExprPtr first = parseAdditive();
        if (!isOp(peek(), u':')) return first;
        // The offset has to be read before 'first' is moved into the node.
        auto e = make(Expr::Kind::Range, first->offset);
        e->args.push_back(std::move(first));
        take();
        e->args.push_back(parseAdditive());
        if (isOp(peek(), u':')) {
            take();
            e->args.push_back(parseAdditive());
        }
        return e;
    }

    // When the loop stops at a sign that belongs to a new element, the sign is not taken.
    // parseMatrix then starts another element and parseUnary reads the sign, so "[1 -2 + 3]" holds
    // 1 and -2 + 3.
    ExprPtr parseAdditive() {
        ExprPtr l = parseMultiplicative();
        ExprPtr chain;
        for (;;) {
            Token const& t = peek();
            if (!isOp(t, u'+') && !isOp(t, u'-')) break;
            // Inside brackets "[1 -2]" holds two elements, "[1 - 2]" one.
            if (inBrackets() && t.spaceBefore && !peek(1).spaceBefore) break;
            Token const& op = take();
            extend(chain, l, op, parseMultiplicative());
        }
        return chain ? std::move(chain) : std::move(l);
    }

    // Whitespace has no say here, even inside brackets: "[2 *3]" is one element.
    ExprPtr parseMultiplicative() {
        ExprPtr l = parseUnary();
        ExprPtr chain;
        while (isOp(peek(), u'*') || isOp(peek(), u'/')) {
            Token const& op = take();
            extend(chain, l, op, parseUnary());
        }
        return chain ? std::move(chain) : std::move(l);
    }

    // A sign applies to the next operand only, so "-2*3" is (-2)*3. Repeated signs recurse without
    // passing through parseExpr and therefore need their own nesting guard.
    ExprPtr parseUnary() {
        Token const& t = peek();
        if (isOp(t, u'+') || isOp(t, u'-')) {
            Nesting nesting(*this, t.offset);
            take();
            auto e = make(Expr::Kind::Unary, t.offset);
            e->op = t.text;
            e->args.push_back(parseUnary());
            return e;
        }
        return parsePrimary();
    }

    ExprPtr parsePrimary() {
        Token const& t = peek();
        switch (t.kind) {
            case Token::Kind::Number: {
                take();
                auto e = make(Expr::Kind::Number, t.offset);
                e->number = t.number;
                return e;
            }
            case Token::Kind::String: {
                take();
                auto e = make(Expr::Kind::String, t.offset);
                e->text = t.text;
                return e;
            }
            case Token::Kind::Name: {
                take();
                // Inside brackets a space before '(' starts a new element: "[f (1)]" has two
                // elements, "[f(1)]" one call. Elsewhere "f (1)" is a call too.
                bool call = isOp(peek(), u'(') && !(inBrackets() && peek().spaceBefore);
                auto e = make(call ? Expr::Kind::Call : Expr::Kind::Name, t.offset);
                e->text = t.text;
                if (call) parseArguments(*e);
                return e;
            }
            case Token::Kind::Op:
                if (t.text == u"(") {
                    Token const& open = take();
                    Group group(*this, false, open.offset);
                    ExprPtr inner = parseExpr();
                    expectClose(u')', open.offset);
                    // Parentheses get no node of their own; the shape of the tree keeps the
                    // grouping.
                    return inner;
                }
                if (t.text == u"[") return parseMatrix();
                if (t.text == u")" || t.text == u"]") unbalanced(t.offset);
                break;
            case Token::Kind::Newline:
            case Token::Kind::End:
                // An operand is missing while a bracket is open: "f(1," is reported at its '(',
                // offset 1. With no open bracket, as in "1 +", the error is placed where the
                // operand should be.
                if (!groups_.empty()) unbalanced(groups_.back().second);
                break;
            case Token::Kind::Keyword:
                invalid("parser:invalidExpression",
                        u"Invalid use of the keyword '" + std::u16string(t.text) + u"'.", t.offset);
        }
        invalidExpression(t.offset);
    }

    // The caller has already seen the '(' that is taken here. "f()" leaves args empty.
    void parseArguments(Expr& call) {
        Token const& open = take();
        Group group(*this, false, open.offset);
        if (isOp(peek(), u')')) {
            take();
            return;
        }
        for (;;) {
            call.args.push_back(parseExpr());
            if (isOp(peek(), u',')) {
                take();
                continue;
            }
            expectClose(u')', open.offset);
            return;
        }
    }

    ExprPtr parseMatrix() {
        Token const& open = take();
        Group group(*this, true, open.offset);
        auto e = make(Expr::Kind::Matrix, open.offset);
        if (isOp(peek(), u']')) {
            take();
            return e;
        }
        for (;;) {
            e->args.push_back(parseExpr());
            Token const& t = peek();
            if (isOp(t, u',')) {
                take();
                continue;
            }
            if (isOp(t, u']')) {
                take();
                return e;
            }
            // Elements may be separated by whitespace alone, so "[1 2, 3]" has three. Without a
            // space or comma, as in "[1'a']", the next token is an error.
            bool startsElement = t.kind == Token::Kind::Number || t.kind == Token::Kind::String ||
                                 t.kind == Token::Kind::Name || isOp(t, u'(') || isOp(t, u'[') ||
                                 isOp(t, u'+') || isOp(t, u'-');
            if (startsElement && t.spaceBefore) continue;
            // The ']' was handled above, so this call ends in an exception and the loop does not
            // go round again.
            expectClose(u']', open.offset);
        }
    }

    // A line end, the end of the text or the wrong closer blames the opening bracket: "(1]" is
    // reported at offset 0. Another token is itself at fault, so "(1 2)" is reported at the 2,
    // offset 3.
    void expectClose(char16_t close, size_t openOffset) {
        Token const& t = peek();
        if (isOp(t, close)) {
            take();
            return;
        }
        if (t.kind == Token::Kind::Newline || t.kind == Token::Kind::End || isOp(t, u')') ||
            isOp(t, u']')) {
            unbalanced(openOffset);
        }
        invalidExpression(t.offset);
    }

    Tokens tokens_;
    // Index of the next token to read, at most that of the End token.
    size_t pos_ = 0;
    int nesting_ = 0;
    int loops_ = 0;
    std::vector<std::pair<bool, size_t>> groups_;  // (inside [ ], offset of the opener)
};

}  // namespace

// Each text gets a new Parser, so no counts or open groups carry over from a failed parse.
Block parse(std::u16string const& text) {
    return Parser(text).parseAll();
}

}  // namespace interpreter::detail
