/*
 * Implements the functions that commands can call by name. callBuiltin finds the name in a
 * constant table, checks the numbers of inputs and outputs against the entry and then calls the
 * function, which therefore indexes its arguments without testing their count. Kinds and values of
 * arguments are checked by the functions themselves. Hooks for pause and keyboard come from the
 * shared interpreter state and are copied under its mutex.
 */
#include "interpreter/Builtins.hpp"

#include <cmath>
#include <map>

#include "foundation/text/Utf.hpp"
#include "interpreter/EvalError.hpp"
#include "interpreter/Format.hpp"
#include "interpreter/Output.hpp"
#include "interpreter/State.hpp"
#include "interpreter/Values.hpp"
#include "tzkhost/testing/HostState.hpp"

namespace interpreter::detail {
namespace {

using arrays::ArrayData;
using arrays::ArrayKind;
using Values = std::vector<ArrayData>;
using Function = Values (*)(CallContext&, Values const&);

// Both argument limits are inclusive. maxOutputs is 0 for functions that return no value, so using
// one inside an expression is an error.
struct Builtin {
    Function fn;
    size_t minArgs;
    size_t maxArgs;
    int maxOutputs;
};

// An empty value prints nothing, not even the newline.
Values disp(CallContext&, Values const& args) {
    if (args[0].numel() > 0) writeOutput(formatValue(args[0], false) + u"\n");
    return {};
}

// The result refers into v, so it is valid only as long as the argument is.
std::u16string const& textArgument(ArrayData const& v, std::u16string const& function) {
    if (v.kind != ArrayKind::Char) {
        throwEvalError("interpreter:wrongType",
                       u"The arguments of " + function + u" must be text.");
    }
    return v.text;
}

// error('message') or error('component:key', 'message'); an empty message raises nothing.
Values error(CallContext&, Values const& args) {
    std::u16string const& message = textArgument(args.back(), u"error");
    // With one argument the whole text is the message, even if it looks like an identifier. With
    // two, error('a:b', 'bad') raises "bad" under the identifier a:b.
    std::string identifier =
        args.size() == 2 ? foundation::text::utf16ToUtf8(textArgument(args[0], u"error")) : "";
    if (!message.empty()) throwEvalError(identifier, message);
    return {};
}

Values pause(CallContext&, Values const& args) {
    requireNumeric(args[0], u"pause");
    // The negated comparison also rejects NaN, which a test for "< 0" would let through. isScalar
    // is tested first because numbers[0] needs an element.
    if (!args[0].isScalar() || !(args[0].numbers[0] >= 0)) {
        throwEvalError("interpreter:invalidArgument",
                       u"pause needs one number of seconds, 0 or more.");
    }
    double seconds = args[0].numbers[0];
    tzkhost::testing::Journal::append(
        [&] { return "pause " + foundation::text::utf16ToUtf8(formatNumber(seconds)); });
    PauseHook hook;
    {
        std::lock_guard lock(state().mutex);
        hook = state().pauseHook;
    }
    // The waiting is left to the hook; without one, pause returns at once.
    if (hook) hook(seconds);
    return {};
}

Values keyboard(CallContext&, Values const&) {
    tzkhost::testing::Journal::append("keyboard");
    DebugLoopHook hook;
    {
        std::lock_guard lock(state().mutex);
        hook = state().debugLoopHook;
    }
    // Runs after the lock is released, because commands evaluated from within the debug loop lock
    // the same mutex.
    if (hook) hook();
    return {};
}

// Adds up the elements; an empty array gives 0.
Values sum(CallContext&, Values const& args) {
    requireNumeric(args[0], u"sum");
    double total = 0;
    for (double v : args[0].numbers) total += v;
    return {ArrayData::scalar(total)};
}

// Multiplies the elements; an empty array gives 1.
Values prod(CallContext&, Values const& args) {
    requireNumeric(args[0], u"prod");
    double total = 1;
    for (double v : args[0].numbers) total *= v;
    return {ArrayData::scalar(total)};
}

Values numel(CallContext&, Values const& args) {
    return {ArrayData::scalar(static_cast<double>(args[0].numel()))};
}

// Text passes through unchanged; other values are formatted as disp shows them.
Values num2str(CallContext&, Values const& args) {
    if (args[0].kind == ArrayKind::Char) return {args[0]};
    return {ArrayData::chars(formatValue(args[0], false))};
}

// The result takes the sign of the divisor: mod(-1, 3) computes floor(-1/3) = -1 and then -1 + 3 =
// 2. A divisor of 0 returns the first operand instead of NaN.
Values mod(CallContext&, Values const& args) {
    return {elementwise(
        args[0], args[1], [](double a, double b) { return b == 0 ? a : a - std::floor(a / b) * b; },
        u"mod")};
}

// Accepts ASCII letters and underscores, and digits after the first character: "x1" passes, "1x"
// does not.
bool isName(std::u16string const& s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
    }
    return true;
}

// setvar('name', value): stores value as a variable of the workspace. Called with arrays, the
// workspace keeps the caller's array itself.
Values setvar(CallContext& context, Values const& args) {
    std::u16string const& name = textArgument(args[0], u"setvar");
    if (!isName(name)) {
        throwEvalError("interpreter:invalidArgument", u"'" + name + u"' is not a variable name.");
    }
    // Reading element 1 relies on the table entry, which demands exactly two arguments. Calls from
    // command text have no input arrays and store the value instead.
    if (context.inputArrays != nullptr && context.inputArrays[1] != nullptr) {
        context.workspace.adoptArray(name, context.inputArrays[1]);
    } else {
        context.workspace.setVariable(name, args[1]);
    }
    return {};
}

std::map<std::u16string, Builtin> const& builtins() {
    static std::map<std::u16string, Builtin> const table = {
        {u"disp", {disp, 1, 1, 0}},       {u"display", {disp, 1, 1, 0}},
        {u"error", {error, 1, 2, 0}},     {u"pause", {pause, 1, 1, 0}},
        {u"sum", {sum, 1, 1, 1}},         {u"prod", {prod, 1, 1, 1}},
        {u"numel", {numel, 1, 1, 1}},     {u"length", {numel, 1, 1, 1}},
        {u"num2str", {num2str, 1, 1, 1}}, {u"mod", {mod, 2, 2, 1}},
        {u"setvar", {setvar, 2, 2, 0}},   {u"keyboard", {keyboard, 0, 0, 0}},
    };
    return table;
}

}  // namespace

bool isBuiltin(std::u16string const& name) {
    return builtins().count(name) != 0;
}

// The count checks must stay ahead of the call, since the functions index args directly. A nargout
// of 0 is accepted by every entry, and a function such as sum still returns its value then.
std::vector<ArrayData> callBuiltin(std::u16string const& name, std::vector<ArrayData> const& args,
                                   int nargout, CallContext& context) {
    auto it = builtins().find(name);
    if (it == builtins().end()) {
        throwEvalError("interpreter:undefined",
                       u"'" + name + u"' is not a variable or a function.");
    }
    Builtin const& b = it->second;
    if (args.size() < b.minArgs) {
        throwEvalError("interpreter:notEnoughInputs",
                       u"Not enough input arguments for " + name + u".");
    }
    if (args.size() > b.maxArgs) {
        throwEvalError("interpreter:tooManyInputs", u"Too many input arguments for " + name + u".");
    }
    if (nargout > b.maxOutputs) {
        throwEvalError("interpreter:tooManyOutputs",
                       u"Too many output arguments for " + name + u".");
    }
    return b.fn(context, args);
}

}  // namespace interpreter::detail
