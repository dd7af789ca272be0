/*
 * Executes parsed statements against a workspace by walking the syntax tree. runBlock runs
 * statements in order and reports through Flow how the block ended; loops consume break and
 * continue, while return travels up to run. value computes expressions recursively, with names
 * resolved as variables first and as built-in functions second. Errors leave as exceptions, and
 * assignments made before them remain. The interrupt hook is polled between statements, at each
 * loop pass and within long operator chains.
 */
#include "interpreter/Evaluator.hpp"

#include <cmath>

#include "interpreter/Builtins.hpp"
#include "interpreter/EvalError.hpp"
#include "interpreter/Format.hpp"
#include "interpreter/Output.hpp"
#include "interpreter/State.hpp"
#include "interpreter/Values.hpp"

namespace interpreter::detail {
namespace {

using arrays::ArrayData;
using arrays::ArrayKind;

constexpr double maxRangeElements = 1e7;
// How many terms of a long chain are evaluated between two interrupt tests.
constexpr size_t chainPollInterval = 4096;

// Tells the enclosing construct how a block ended; anything but Normal skips the remaining
// statements.
enum class Flow { Normal, Break, Continue, Return };

// The hook is copied under the lock and called without it, so the mutex is not held while it runs.
// Nothing is read back from the hook: to stop the evaluation it has to throw.
void pollInterrupt() {
    InterruptPoll poll;
    {
        std::lock_guard lock(state().mutex);
        poll = state().interruptPoll;
    }
    if (poll) poll();
}

class Evaluator {
  public:
    explicit Evaluator(inWorkSpace_tag& ws) : ws_(ws) {}

    Flow runBlock(Block const& block) {
        for (Stmt const& s : block) {
            pollInterrupt();
            Flow f = runStatement(s);
            // An if statement passes this on unchanged, which is how a break inside an if reaches
            // the loop around it.
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }

  private:
    Flow runStatement(Stmt const& s) {
        switch (s.kind) {
            case Stmt::Kind::Expression:
                runExpressionStatement(s);
                return Flow::Normal;
            case Stmt::Kind::Assign: {
                ArrayData v = value(*s.expr);
                // Formatting must come before the store, which moves the value away.
                if (s.display) writeOutput(formatNamed(s.target, v));
                ws_.setVariable(s.target, std::move(v));
                return Flow::Normal;
            }
            case Stmt::Kind::If:
                for (auto const& [cond, body] : s.branches) {
                    if (isTrue(value(*cond))) return runBlock(body);
                }
                // Reached when no condition held. Without an else the block is empty and yields
                // Normal.
                return runBlock(s.body);
            case Stmt::Kind::For:
                return runFor(s);
            case Stmt::Kind::While:
                for (;;) {
                    // Polling here keeps a loop with an empty body interruptible, since runBlock
                    // polls only when there is a statement.
                    pollInterrupt();
                    if (!isTrue(value(*s.expr))) return Flow::Normal;
                    Flow f = runBlock(s.body);
                    // Continue needs no test of its own: runBlock has already skipped the rest of
                    // the body, and the loop goes on to the condition.
                    if (f == Flow::Break) return Flow::Normal;
                    if (f == Flow::Return) return f;
                }
            case Stmt::Kind::Break:
                return Flow::Break;
            case Stmt::Kind::Continue:
                return Flow::Continue;
            case Stmt::Kind::Return:
                return Flow::Return;
        }
        return Flow::Normal;
    }

    Flow runFor(Stmt const& s) {
        // Evaluated once, before the first pass, so changes that the body makes to variables do
        // not alter the number of passes. An empty range leaves the loop variable untouched.
        ArrayData range = value(*s.expr);
        // A function handle is a single item, so the body runs once with the handle itself.
        size_t n = range.kind == ArrayKind::FunctionHandle ? 1 : range.numel();
        for (size_t i = 0; i < n; ++i) {
            pollInterrupt();
            switch (range.kind) {
                case ArrayKind::Double:
                    ws_.setVariable(s.target, ArrayData::scalar(range.numbers[i]));
                    break;
                case ArrayKind::Char:
                    ws_.setVariable(s.target, ArrayData::chars(std::u16string(1, range.text[i])));
                    break;
                case ArrayKind::FunctionHandle:
                    ws_.setVariable(s.target, range);
                    break;
            }
            Flow f = runBlock(s.body);
            if (f == Flow::Break) break;
            if (f == Flow::Return) return f;
        }
        return Flow::Normal;
    }

    // A named variable shows under its name; any other value becomes 'ans'; a function that
    // gives nothing (disp) shows nothing.
    void runExpressionStatement(Stmt const& s) {
        Expr const& e = *s.expr;
        if ((e.kind == Expr::Kind::Name || e.kind == Expr::Kind::Call) &&
            !ws_.hasVariable(e.text)) {
            // Asking for 0 outputs admits functions without a value, such as disp, which would
            // fail the output check if one were requested.
            std::vector<ArrayData> out = call(e, 0);
            if (!out.empty()) showAns(s, std::move(out[0]));
            return;
        }
        if (e.kind == Expr::Kind::Name) {
            // Showing a variable by its name leaves ans as it was.
            if (s.display) writeOutput(formatNamed(e.text, *ws_.getVariable(e.text)));
            return;
        }
        showAns(s, value(e));
    }

    void showAns(Stmt const& s, ArrayData v) {
        if (s.display) writeOutput(formatNamed(u"ans", v));
        ws_.setVariable(u"ans", std::move(v));
    }

    std::vector<ArrayData> call(Expr const& e, int nargout) {
        std::vector<ArrayData> args;
        // Arguments are evaluated from left to right, before the function is looked up, so an
        // error in an argument is reported ahead of an unknown function name.
        for (auto const& a : e.args) args.push_back(value(*a));
        CallContext context{ws_, nullptr};
        return callBuiltin(e.text, args, nargout, context);
    }

    ArrayData value(Expr const& e) {
        switch (e.kind) {
            case Expr::Kind::Number:
                return ArrayData::scalar(e.number);
            case Expr::Kind::String:
                return ArrayData::chars(e.text);
            case Expr::Kind::Name:
            case Expr::Kind::Call: {
                // A variable hides a built-in function of the same name: once sum is assigned,
                // sum(2) indexes the variable.
                if (auto v = ws_.getVariable(e.text)) {
                    return e.kind == Expr::Kind::Name ? std::move(*v) : index(*v, e);
                }
                std::vector<ArrayData> out = call(e, 1);
                if (out.empty()) {
                    throwEvalError("interpreter:noValue", e.text + u" gives no value.");
                }
                return std::move(out[0]);
            }
            case Expr::Kind::Unary: {
                ArrayData v = value(*e.args[0]);
                requireNumeric(v, u"Operator '" + e.op + u"'");
                if (e.op == u"-") {
                    for (double& d : v.numbers) d = -d;
                }
                return v;
            }
            case Expr::Kind::Binary: {
                // A chain folds from the left in a loop: its length costs no stack.
                ArrayData acc = value(*e.args[0]);
                // ops[i - 1] stands between the result so far and args[i]. For 1 - 2 - 3 the
                // result goes from 1 to -1 to -4. Every term is evaluated; no operator stops
                // early.
                for (size_t i = 1; i < e.args.size(); ++i) {
                    if (i % chainPollInterval == 0) pollInterrupt();
                    Expr const& term = *e.args[i];
                    // A number written in the chain meets a number so far: computed in place.
                    if (term.kind == Expr::Kind::Number && isNumber(acc)) {
                        acc.numbers[0] = operatorOf(e.ops[i - 1])(acc.numbers[0], term.number);
                        continue;
                    }
                    acc = binary(e.ops[i - 1], acc, value(term));
                }
                return acc;
            }
            case Expr::Kind::Range:
                return range(e);
            case Expr::Kind::Matrix:
                return matrix(e);
        }
        throwEvalError("interpreter:invalidExpression", u"Invalid expression.");
    }

    // Returns the selected elements in the order of the indices, so repeated indices repeat
    // elements: for v = [5 6 7], v([3 1 1]) gives [7 5 5]. An empty index gives an empty result of
    // the same kind of content.
    ArrayData index(ArrayData const& v, Expr const& e) {
        if (e.args.size() != 1) {
            throwEvalError("interpreter:badIndex",
                           u"Index " + e.text + u" with exactly one index.");
        }
        ArrayData idx = value(*e.args[0]);
        requireNumeric(idx, u"An index");
        if (v.kind == ArrayKind::FunctionHandle) {
            throwEvalError("interpreter:badIndex", u"A function handle cannot be indexed.");
        }
        ArrayData out = v.kind == ArrayKind::Char ? ArrayData::chars(u"") : ArrayData::row({});
        for (double d : idx.numbers) {
            // NaN fails the first comparison, and infinity is caught by the size test below. Both
            // tests must precede the conversion to size_t, which is undefined for such values.
            if (d != std::floor(d) || d < 1) {
                throwEvalError("interpreter:badIndex", u"Indices must be positive integers.");
            }
            if (d > static_cast<double>(v.numel())) {
                throwEvalError("interpreter:badIndex",
                               u"Index exceeds the " +
                                   formatNumber(static_cast<double>(v.numel())) + u" elements of " +
                                   e.text + u".");
            }
            // Indices in commands start at 1, those of the storage at 0.
            auto i = static_cast<size_t>(d) - 1;
            if (v.kind == ArrayKind::Char) {
                out.text += v.text[i];
            } else {
                out.numbers.push_back(v.numbers[i]);
            }
        }
        return out;
    }

    using Operator = double (*)(double, double);

    // Comparisons return 1 or 0 as double, so their results can be used in further arithmetic.
    static Operator operatorOf(BinaryOp op) {
        switch (op) {
            case BinaryOp::Add:
                return [](double x, double y) { return x + y; };
            case BinaryOp::Subtract:
                return [](double x, double y) { return x - y; };
            case BinaryOp::Multiply:
                return [](double x, double y) { return x * y; };
            case BinaryOp::Divide:
                return [](double x, double y) { return x / y; };
            case BinaryOp::Less:
                return [](double x, double y) -> double { return x < y; };
            case BinaryOp::LessEqual:
                return [](double x, double y) -> double { return x <= y; };
            case BinaryOp::Greater:
                return [](double x, double y) -> double { return x > y; };
            case BinaryOp::GreaterEqual:
                return [](double x, double y) -> double { return x >= y; };
            case BinaryOp::Equal:
                return [](double x, double y) -> double { return x == y; };
            case BinaryOp::NotEqual:
                break;
        }
        // NotEqual is handled after the switch, so that every path returns a function.
        return [](double x, double y) -> double { return x != y; };
    }

    // Tests for exactly one stored number, which is what makes access to numbers[0] valid in the
    // fast paths.
    static bool isNumber(ArrayData const& v) {
        return v.kind == ArrayKind::Double && v.numbers.size() == 1;
    }

    static ArrayData binary(BinaryOp op, ArrayData const& a, ArrayData const& b) {
        Operator const fn = operatorOf(op);
        // Two numbers, the terms of a long chain: no error text is built for them.
        if (isNumber(a) && isNumber(b)) return ArrayData::scalar(fn(a.numbers[0], b.numbers[0]));
        std::u16string const what = u"Operator '" + textOf(op) + u"'";
        if (op == BinaryOp::Multiply || op == BinaryOp::Divide) {
            requireNumeric(a, what);
            requireNumeric(b, what);
            // Multiplying or dividing two arrays is refused even if their lengths agree: [1 2] *
            // [3 4] raises an error, while [1 2] * 3 goes on to elementwise.
            if (a.numbers.size() != 1 && b.numbers.size() != 1) {
                throwEvalError("interpreter:sizeMismatch", what + u" needs a scalar operand.");
            }
        }
        return elementwise(a, b, fn, what);
    }

    double scalarOf(Expr const& e) {
        ArrayData v = value(e);
        if (!v.isScalar()) throwEvalError("interpreter:wrongType", u"A range needs scalar bounds.");
        return v.numbers[0];
    }

    // Builds start:stop or start:step:stop as a row, with a step of 1 when none is given. Bounds
    // are evaluated in the order written.
    ArrayData range(Expr const& e) {
        double start = scalarOf(*e.args[0]);
        double step = e.args.size() == 3 ? scalarOf(*e.args[1]) : 1.0;
        double stop = scalarOf(*e.args.back());
        std::vector<double> out;
        // The small addend makes up for rounding: for 0:0.1:0.3 the quotient is slightly below 3,
        // and without it the last element would be lost. With it, floor gives 3 and the count is
        // 4.
        double count = std::floor((stop - start) / step + 1e-10) + 1;
        // A zero step makes the quotient infinite or NaN, so it is sorted out before the count is
        // used. The negated comparison also turns a NaN count into an empty row. For 5:1 the count
        // is -3, which is empty too.
        if (step == 0 || !(count >= 1)) return ArrayData::row({});
        // Checked before the loop, so that an infinite or huge count cannot exhaust memory.
        if (count > maxRangeElements)
            throwEvalError("interpreter:tooLarge", u"The range is too large.");
        // Each element is computed from start; adding the step repeatedly would pile up rounding
        // errors.
        for (double i = 0; i < count; ++i) out.push_back(start + i * step);
        return ArrayData::row(std::move(out));
    }

    // Joins its parts into one row: [1 2:4] gives 1 2 3 4, and ['ab' 'c'] gives the text abc.
    // Empty brackets give an empty numeric row.
    ArrayData matrix(Expr const& e) {
        std::vector<ArrayData> parts;
        for (auto const& a : e.args) parts.push_back(value(*a));
        if (parts.empty()) return ArrayData::row({});
        // The first part decides between text and numbers, and each later part has to match it.
        bool text = parts[0].kind == ArrayKind::Char;
        ArrayData out = text ? ArrayData::chars(u"") : ArrayData::row({});
        for (auto const& p : parts) {
            if (p.kind == ArrayKind::FunctionHandle || (p.kind == ArrayKind::Char) != text) {
                throwEvalError("interpreter:wrongType", u"Brackets join either numbers or text.");
            }
            // Both fields are appended without testing the kind; this relies on a value leaving
            // the field of the other kind empty.
            out.text += p.text;
            out.numbers.insert(out.numbers.end(), p.numbers.begin(), p.numbers.end());
        }
        return out;
    }

    inWorkSpace_tag& ws_;
};

}  // namespace

// True only if a return statement ended the block. A break or continue outside a loop also ends it
// early, but gives false.
bool run(Block const& block, inWorkSpace_tag& workspace) {
    return Evaluator(workspace).runBlock(block) == Flow::Return;
}

}  // namespace interpreter::detail
