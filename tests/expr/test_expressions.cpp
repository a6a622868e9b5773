// The expression engine: parsing, typing, evaluation and every failure text.
#include <gtest/gtest.h>

#include <map>

#include "qvCodePage.h"
#include "qvExpressions.h"
#include "qvFormat.h"

namespace {

// Names the tests' identifier function knows: Booleans, numbers, text.
TqvExpressionPtr TestIdentifiers(const std::string& name, TqvParameterListPtr parameters) {
  // Built once and shared by every call. AMOUNT holds digits as text, so the tables can show that
  // the engine compares it by text and refuses it in arithmetic, unlike the true integer N.
  static const std::map<std::string, TqvVariant> vars = {
      {"A", true},      {"B", false},  {"C", true}, {"N", 5}, {"R", 2.5}, {"X", "x"}, {"CODE", "ABCDEFGHIJK"},
      {"AMOUNT", "99"}, {"EMPTY", ""},
  };
  // The lookup is exact, and the parser hands over names already upper-cased. That is why
  // lower-case "a and b" still finds A and B here.
  auto it = vars.find(name);
  // Unknown names and any call with a parameter list get nullptr. For both "nosuch" and
  // "nosuch(1)", the parser then reports "Unknown Identifier".
  if (it == vars.end() || parameters) return nullptr;
  // Each call builds a fresh node from the stored variant, so a formula that names A twice gets
  // two separate nodes.
  return CreateLiteral(it->second);
}

// "Type:value" of a formula, "none" for no expression, or
// "ErrorClass:message" (message as UTF-8).
std::string Eval(const std::string& formula) {
  // Parse errors and evaluation errors surface alike, because the accessors below run inside the
  // same try block.
  try {
    // Test texts are UTF-8 but the engine works on code-page bytes, so the formula is converted
    // first and the value converted back afterwards.
    TqvExpressionPtr e = CreateExpression(Utf8ToAnsi(formula), TestIdentifiers);
    // Empty, blank and "()" formulas give no tree rather than an error.
    if (!e) return "none";
    // The type is read once, and the switch picks the one accessor that matches it. For example,
    // "7 / 2" is etFloat, so FloatToStr(3.5) gives "Float:3.5".
    TqvExprType t = e->ExprType();
    std::string value;
    switch (t) {
      case etString: value = e->AsString(); break;
      case etFloat: value = FloatToStr(e->AsFloat()); break;
      case etInteger: value = std::to_string(e->AsInteger()); break;
      // Booleans print as TRUE or FALSE, the same spelling the engine's AsString uses for them.
      case etBoolean: value = e->AsBoolean() ? "TRUE" : "FALSE"; break;
    }
    // The prefix comes from ExprTypeName, so the expected texts depend on its spelling, such as
    // "Integer" or "Float".
    return std::string(ExprTypeName(t)) + ":" + AnsiToUtf8(value);
  } catch (const EqvError& x) {
    // The error's class name is joined to what() unconverted. Elsewhere Message() is passed
    // through AnsiToUtf8, so what() is the text already in UTF-8.
    return std::string(x.ClassName()) + ":" + x.what();
  }
}

// One table row: a formula and the exact string Eval must return for it.
struct Case {
  const char* Formula;
  const char* Expected;
};

void RunTable(const Case* begin, const Case* end) {
  // EXPECT rather than ASSERT, so every row runs and each mismatch names its formula.
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(Eval(c->Formula), c->Expected) << "formula: " << c->Formula;
}
// std::begin and std::end take the row count from the array's own size.
#define RUN_TABLE(cases) RunTable(std::begin(cases), std::end(cases))

}  // namespace

// Operators of one level group from the right: "10 - 3 - 2" is 10 - (3 - 2) = 9, and "8 / 4 / 2"
// is 8 / (4 / 2) = 4. Only parentheses give left grouping.
TEST(ExpressionParser, PrecedenceAndAssociativity) {
  // On integers, NOT is bitwise: NOT 5 gives -6. Integer literals reach 2147483647, a numeric text
  // of 28 characters is still read, and a float below the range reads as 0.
  const Case cases[] = {
      {"", "none"},
      {" \t\r\n ", "none"},
      {"()", "none"},
      {"( ( ) )", "none"},
      {"10 - 3 - 2", "Integer:9"},
      {"8 / 4 / 2", "Float:4"},
      {"1 - 2 + 3", "Integer:-4"},
      {"2 * 3 / 4", "Float:1.5"},
      {"1 + 2 * 3", "Integer:7"},
      {"(1 + 2) * 3", "Integer:9"},
      {"(10 - 3) - 2", "Integer:5"},
      {"-2 * 3", "Integer:-6"},
      {"- - 2", "Integer:2"},
      {"+2", "Integer:2"},
      {"NOT(A OR C)", "Boolean:FALSE"},
      {"NOT A = B", "Boolean:TRUE"},  // (NOT a) = b
      {"NOT (A = B)", "Boolean:TRUE"},
      {"NOT A AND B", "Boolean:FALSE"},  // (NOT a) AND b
      {"A OR B OR C", "Boolean:TRUE"},
      {"A OR N + 1", "Integer:7"},  // a OR (n + 1): TRUE is 1, 1 OR 6
      {"B XOR A", "Boolean:TRUE"},
      {"A XOR C", "Boolean:FALSE"},
      {"a and b", "Boolean:FALSE"},
      {"A AnD c", "Boolean:TRUE"},
      {"1 + 2 = 3", "Boolean:TRUE"},
      {"NOT 5", "Integer:-6"},
      {"NOT NOT TRUE", "Boolean:TRUE"},
      {"A OR NOT C", "Boolean:TRUE"},
      {"'it''s'", "String:it's"},
      {"''", "String:"},
      {"''''", "String:'"},
      {"1e5", "Float:100000"},
      {"1E-2", "Float:0.01"},
      {"1.", "Float:1"},
      {"1.e2", "Float:100"},
      {"12", "Integer:12"},
      {"12.0", "Float:12"},
      {"2147483647", "Integer:2147483647"},
      {"0000000000000000000000000007", "Integer:7"},
      {"1.00000000000000000000000000", "Float:1"},  // 28 characters
      {"1E-400", "Float:0"},
      {"upper('x')", "String:X"},
      {"Upper('x')", "String:X"},
      {"UPPER ('x')", "String:X"},
      {"TRUE", "Boolean:TRUE"},
      {"false", "Boolean:FALSE"},
      {"PI", "Float:3.14159265358979"},
      {"PI()", "Float:3.14159265358979"},
      {"PI(7)", "Float:3.14159265358979"},
      {"x", "String:x"},
  };
  // Runs all rows even when one fails.
  RUN_TABLE(cases);
}

// Failure texts must match exactly, including the leading space of " ) expected" and the operator
// names such as opMinus.
TEST(ExpressionParser, FailureTexts) {
  // "-2147483648" fails because minus is a unary operator on the literal 2147483648, which is
  // already out of range. An exponent takes only a minus sign. Empty parentheses are no formula at
  // all, but a missing operand inside an operation.
  const Case cases[] = {
      {"a = b = c", "EExpression:Syntax error"},
      {"* 2", "EExpression:Syntax error"},
      {"a = = b", "EExpression:Syntax error"},
      {"a < = b", "EExpression:Syntax error"},
      {"a == b", "EExpression:== not a valid operator"},
      {"a => b", "EExpression:=> not a valid operator"},
      {"a =< b", "EExpression:=< not a valid operator"},
      {"a << b", "EExpression:<< not a valid operator"},
      {"a >< b", "EExpression:>< not a valid operator"},
      {"a >> b", "EExpression:>> not a valid operator"},
      {"1 +", "EExpression:Unexpected end of factor"},
      {"(1 + )", "EExpression:Unexpected end of factor"},
      {"(1", "EExpression: ) expected"},
      {"(1 2)", "EExpression:char 2 in input stream"},
      {"LENGTH('a'", "EExpression:Incorrectly formed parameters"},
      {"F(1", "EExpression:Incorrectly formed parameters"},
      {"F(1 = 2 = 3)", "EExpression:Incorrectly formed parameters"},
      {"nosuch", "EExpression:Unknown Identifier NOSUCH"},
      {"nosuch(1)", "EExpression:Unknown Identifier NOSUCH"},
      {"1 + AND", "EExpression:opAnd not allowed here"},
      {"DIV 2", "EExpression:opDiv not allowed here"},
      {"OR", "EExpression:opOr not allowed here"},
      {"a b", "EExpression:Identifier B not allowed here"},
      {"1 + 2 name", "EExpression:Identifier NAME not allowed here"},
      {"1 TRUE", "EExpression:Boolean literal not allowed here"},
      {"1 + 1 false", "EExpression:Boolean literal not allowed here"},
      {"a & b", "EExpression:char & in input stream"},
      {"1 2", "EExpression:char 2 in input stream"},
      {"1 'x'", "EExpression:char ' in input stream"},
      {"'abc", "EExpression:Unterminated string"},
      {"'abc''", "EExpression:Unterminated string"},
      {"1e+5", "EExpression:Bad numeric format"},
      {"1.2.3", "EExpression:Bad numeric format"},
      {"1e", "EExpression:Bad numeric format"},
      {"1e-", "EExpression:Bad numeric format"},
      {"1e5e5", "EExpression:Bad numeric format"},
      {"1e5.5", "EExpression:Bad numeric format"},
      {"10000000000000000000000000000", "EExpression:Bad numeric format"},  // 29 characters
      {"1.000000000000000000000000000", "EExpression:Bad numeric format"},
      {"2147483648", "EConvertError:'2147483648' is not a valid integer value"},
      {"-2147483648", "EConvertError:'2147483648' is not a valid integer value"},
      {"1E400", "EConvertError:'1E400' is not a valid floating point value"},
      {"'a' - 1", "EExpression:Operator opMinus incompatible with String"},
      {"-'a'", "EExpression:Operator opMinus incompatible with String"},
      {"('a' - 1) + 2", "EExpression:Operator opMinus incompatible with String"},
      {"-TRUE", "EExpression:Operator opMinus incompatible with Boolean"},
      {"1.5 DIV 2", "EExpression:Operator opDiv incompatible with Float"},
      {"NOT 1.5", "EExpression:Operator opNot incompatible with Float"},
      {"TRUE + TRUE", "EExpression:Operator opPlus incompatible with Boolean"},
      {"AMOUNT - 1 > 5", "EExpression:Operator opMinus incompatible with String"},
      // Decisions of this engine: no silent misreading of these texts.
      {"a NOT b", "EExpression:opNot not allowed here"},
      {"(a NOT b)", "EExpression:opNot not allowed here"},
      {"1) x", "EExpression:char ) in input stream"},
      {")", "EExpression:char ) in input stream"},
      {"1, 2", "EExpression:char , in input stream"},
      {"1 + ()", "EExpression:Missing operand"},
      {"() = 1", "EExpression:Missing operand"},
      {"NOT ()", "EExpression:Missing operand"},
      {"-()", "EExpression:Missing operand"},
      {"LENGTH()", "EExpression:Missing parameter to LENGTH"},
      {"IF(A, , 2)", "EExpression:Missing parameter to IF"},
      {"STRING()", "EExpression:Missing parameter to STRING"},
      {"COPY('abc', 1, ())", "EExpression:Missing parameter to COPY"},
  };
  // Each row is checked separately.
  RUN_TABLE(cases);
}

TEST(ExpressionParser, StringLiteralLimit) {
  // The limit is 256 characters after decoding. Here, 256 plain characters pass.
  EXPECT_EQ(Eval("'" + std::string(256, 'a') + "'"), "String:" + std::string(256, 'a'));
  // A doubled quote counts as one character: 255 plus one quote makes 256 and passes.
  EXPECT_EQ(Eval("'" + std::string(255, 'a') + "'''"), "String:" + std::string(255, 'a') + "'");
  // 257 characters are one too many.
  EXPECT_EQ(Eval("'" + std::string(257, 'a') + "'"), "EExpression:String too long");
  // 256 characters plus one decoded quote make 257, so the quote pushes it over the limit.
  EXPECT_EQ(Eval("'" + std::string(256, 'a') + "'''"), "EExpression:String too long");
  // The formula ends at a zero byte, as at the end of the text.
  EXPECT_EQ(Eval(std::string("1\0 garbage", 10)), "Integer:1");
  // The closing quote lies after the zero byte, so the parser never reaches it.
  EXPECT_EQ(Eval(std::string("'a\0'", 4)), "EExpression:Unterminated string");
}

TEST(ExpressionParser, IdentifierFunctionProtocol) {
  struct Call {
    std::string Name;
    // Count is -1 when the name was written without parentheses.
    int Count;  // -1: no list
    // True when the list has a first slot with no expression in it, as for "F()".
    bool FirstEmpty;
  };
  std::vector<Call> calls;
  auto fn = [&](const std::string& name, TqvParameterListPtr p) -> TqvExpressionPtr {
    // Logs every call in order, so the table can check that arguments are resolved before the
    // function that takes them.
    calls.push_back({name, p ? p->Count() : -1, p && p->Count() > 0 && !p->Param(0)});
    // Extract moves the first argument out of the list and returns it as this name's result, which
    // leaves an empty slot in the list.
    if (p && p->Count() > 0 && p->Param(0)) return p->Extract(0);  // keeps an argument as the result
    return std::make_unique<TqvStringLiteral>(name);
  };
  const struct {
    const char* Formula;
    // Names as the identifier function receives them: upper-cased, dots kept inside one name, and
    // ".5" taken as a name rather than a number.
    std::vector<std::string> Names;
    // Argument counts per call, with -1 where the name had no parentheses.
    std::vector<int> Counts;
    const char* Value;
  } cases[] = {
      {"abc", {"ABC"}, {-1}, "ABC"},
      {"Sheet1.Code", {"SHEET1.CODE"}, {-1}, "SHEET1.CODE"},
      {"_x9", {"_X9"}, {-1}, "_X9"},
      {".5", {".5"}, {-1}, ".5"},
      {"名称 = '名称'", {"名称"}, {-1}, "TRUE"},
      {"F()", {"F"}, {1}, "F"},
      {"F (1, 'a')", {"F"}, {2}, "1"},
      {"F(G(1), H)", {"G", "H", "F"}, {1, -1, 2}, "1"},  // arguments resolved first
      {"LENGTH(F) = 1", {"F"}, {-1}, "TRUE"},            // built-ins take precedence
      {"F, ", {}, {}, "error"},
  };
  // Every case starts with an empty log.
  for (const auto& c : cases) {
    calls.clear();
    std::string got;
    try {
      TqvExpressionPtr e = CreateExpression(Utf8ToAnsi(c.Formula), fn);
      // The value is read as a string whatever its type, so an extracted 1 and a Boolean TRUE
      // compare as text.
      got = AnsiToUtf8(e->AsString());
    } catch (const EqvError&) {
      got = "error";
    }
    EXPECT_EQ(got, c.Value) << c.Formula;
    std::vector<std::string> names;
    std::vector<int> counts;
    for (const Call& k : calls) {
      names.push_back(AnsiToUtf8(k.Name));
      counts.push_back(k.Count);
    }
    // The log is compared only on success, because failing rows list no calls.
    if (got != "error") {
      EXPECT_EQ(names, c.Names) << c.Formula;
      EXPECT_EQ(counts, c.Counts) << c.Formula;
    }
  }
  calls.clear();
  // "F()" must pass a list of one empty slot, not a missing list.
  CreateExpression("F()", fn);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].FirstEmpty);
  // Built-in names shadow the caller's: the identifier function never sees them.
  calls.clear();
  // PI without parentheses, along with the other built-ins, must not reach the callback either.
  CreateExpression("IF(TRUE, 1, 2) + LENGTH('a') + COPY('a', 1, 1) + STRING(1) + PI", fn);
  EXPECT_TRUE(calls.empty());
}

// A node that counts live instances, to see that nothing leaks on any path.
struct Counted : TqvExpression {
  // Shared by all instances. Reset before each case, it must return to zero once every node has
  // been freed.
  static inline int Live = 0;
  Counted() { ++Live; }
  ~Counted() override { --Live; }
  // Reports an integer whose value is always 1, so sums of these nodes can be checked.
  TqvExprType ExprType() const override { return etInteger; }
  int32_t AsInteger() const override { return 1; }
};

TEST(ExpressionParser, ArgumentListsAndPartialTreesAreReleased) {
  // Every name but NONE and FAIL yields a Counted node. That makes each argument and each result
  // of a call countable.
  auto fn = [](const std::string& name, TqvParameterListPtr p) -> TqvExpressionPtr {
    if (name == "K") return std::make_unique<Counted>();
    if (name == "NONE") return nullptr;  // parser frees the list
    // The _ansi suffix gives code-page bytes, matching how the caught Message() is converted back
    // to UTF-8 below.
    if (name == "FAIL") throw EqvError("不支持“FAIL”函数"_ansi);
    return std::make_unique<Counted>();
  };
  const struct {
    const char* Formula;
    const char* Error;
  } cases[] = {
      {"K + K + NONE(K, K)", "Unknown Identifier NONE"},
      {"K * (K + FAIL(K, K))", "不支持“FAIL”函数"},
      {"K + K + (K", " ) expected"},
      {"F(K, K, K", "Incorrectly formed parameters"},
      {"K + 'a' - K", "Operator opMinus incompatible with String"},
      {"IF(K, K, K) + 1", "Invalid parameters to If"},
      {"LENGTH(K, K, ())", "Missing parameter to LENGTH"},
  };
  // Each formula fails at a different stage: identifier lookup, a thrown callback, a missing
  // parenthesis, a bad parameter list, a type check, an IF check and a missing argument. At each
  // stage, the nodes built so far must be freed.
  for (const auto& c : cases) {
    Counted::Live = 0;
    try {
      CreateExpression(c.Formula, fn);
      // Reached only if the formula unexpectedly parses.
      ADD_FAILURE() << c.Formula;
    } catch (const EqvError& e) {
      EXPECT_EQ(AnsiToUtf8(e.Message()), c.Error) << c.Formula;
    }
    // Any node still alive after the exception means a partial tree or argument list was not
    // freed.
    EXPECT_EQ(Counted::Live, 0) << c.Formula;
  }
  Counted::Live = 0;
  {
    // Five Counted nodes are made: K, F's two arguments, F's result and the last K. Dropping F's
    // list frees two of them, leaving three.
    TqvExpressionPtr e = CreateExpression("K + F(K, K) * K", fn);
    EXPECT_EQ(Counted::Live, 3);  // F's list was released by F, its result kept
    // With every Counted worth 1, 1 + 1 * 1 gives 2.
    EXPECT_EQ(e->AsInteger(), 2);
  }
  // Leaving the scope frees the tree and every node left in it.
  EXPECT_EQ(Counted::Live, 0);
}

TEST(ExpressionParser, NamesKeepTrailBytesOfTwoByteCharacters) {
  // 0xAA 0x61 is one GBK character whose second byte reads as "a":
  // upper-casing the name must not turn it into another character.
  std::string seen;
  auto fn = [&](const std::string& name, TqvParameterListPtr) -> TqvExpressionPtr {
    // Keeps the last name the parser passed, already upper-cased.
    seen = name;
    return std::make_unique<TqvIntegerLiteral>(1);
  };
  // The literal is split into pieces because a, b and c are hex digits; written as one piece,
  // "\xAAa" would read as a single hex escape.
  CreateExpression(
      "x\xAA"
      "a"
      "b\xB0\xA1"
      "c",
      fn);
  // Lead bytes 0xAA and 0xB0 shield the byte after them, so only the stand-alone x, b and c change
  // case.
  EXPECT_EQ(seen,
            "X\xAA"
            "a"
            "B\xB0\xA1"
            "C");
}

TEST(ExpressionParser, NestingIsBoundedWithAClearMessage) {
  // Builds n copies of open, then mid, then n copies of close.
  auto deep = [](int n, const std::string& open, const std::string& mid, const std::string& close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += mid;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  // One hundred levels of parentheses or of nested built-in calls are still accepted.
  EXPECT_EQ(Eval(deep(100, "(", "1", ")")), "Integer:1");
  EXPECT_EQ(Eval(deep(100, "LENGTH(STRING(", "1", "))")), "Integer:1");
  // Parentheses, unary minus and NOT are each limited, all with the same message.
  EXPECT_EQ(Eval(deep(20000, "(", "1", ")")), "EExpression:Expression too deeply nested");
  EXPECT_EQ(Eval(deep(200000, "-", "1", "")), "EExpression:Expression too deeply nested");
  EXPECT_EQ(Eval(deep(5000, "NOT ", "TRUE", "")), "EExpression:Expression too deeply nested");
  // A chain of additions also counts toward the limit: 901 terms pass, but the same chain grown by
  // another 100000 terms is refused.
  std::string chain = "1";
  for (int i = 0; i < 900; ++i) chain += "+1";
  EXPECT_EQ(Eval(chain), "Integer:901");
  for (int i = 0; i < 100000; ++i) chain += "+1";
  EXPECT_EQ(Eval(chain), "EExpression:Expression too deeply nested");
}

// Covers evaluation. Adding a string to anything joins text, and integer arithmetic wraps at 32
// bits: 2147483647 + 1 gives -2147483648. DIV truncates toward zero and MOD takes the dividend's
// sign. Shift counts use only their low 5 bits, so SHL 33 shifts by 1 and SHL -1 by 31. SHR shifts
// in zeros.
TEST(ExpressionTree, Evaluation) {
  // The rows also show that ROUND rounds halves to even, that TRUNC keeps the low 32 bits, and
  // that ABS always gives a float. COPY and POS count bytes from 1: COPY clamps its start, and POS
  // gives 0 when the substring is not found.
  const Case cases[] = {
      {"'a' + 1", "String:a1"},
      {"1 + 'a'", "String:1a"},
      {"'a' + 1.5 + TRUE", "String:a2.5"},  // 'a' + (1.5 + TRUE)
      {"('a' + 1.5) + TRUE", "String:a1.5TRUE"},
      {"1 + 2.5", "Float:3.5"},
      {"7 / 2", "Float:3.5"},
      {"7 DIV 2", "Integer:3"},
      {"7 MOD 2", "Integer:1"},
      {"-7 DIV 2", "Integer:-3"},
      {"-7 MOD 2", "Integer:-1"},
      {"7 MOD -2", "Integer:1"},
      {"1 SHL 33", "Integer:2"},
      {"1 SHL 31", "Integer:-2147483648"},
      {"-1 SHR 28", "Integer:15"},
      {"-1 SHR 32", "Integer:-1"},
      {"1 SHL -1", "Integer:-2147483648"},
      {"2147483647 + 1", "Integer:-2147483648"},
      {"-2147483647 - 2", "Integer:2147483647"},
      {"65536 * 65536", "Integer:0"},
      {"65537 * 65537", "Integer:131073"},
      {"(-2147483647 - 1) DIV -1", "Integer:-2147483648"},
      {"(-2147483647 - 1) MOD -1", "Integer:0"},
      {"-(-2147483647 - 1)", "Integer:-2147483648"},
      {"ABS(-2147483647 - 1) + 0", "Float:2147483648"},
      {"INTEGER(ABS(-2147483647 - 1))", "Integer:-2147483648"},
      {"6 AND 3", "Integer:2"},
      {"6 OR 3", "Integer:7"},
      {"6 XOR 3", "Integer:5"},
      {"TRUE AND 1", "Integer:1"},
      {"NOT 0", "Integer:-1"},
      {"NOT TRUE", "Boolean:FALSE"},
      {"INTEGER(NOT TRUE)", "Integer:0"},
      {"1.5 + 1.5", "Float:3"},
      {"STRING(1.5 + 1.5)", "String:3"},
      {"STRING(0.1 * 3)", "String:0.3"},
      {"STRING(1 / 3)", "String:0.333333333333333"},
      {"STRING(0.00001)", "String:1E-5"},
      {"STRING(1.5e-7)", "String:1.5E-7"},
      {"STRING(1e20)", "String:1E20"},
      {"STRING(0.0001)", "String:0.0001"},
      {"STRING(TRUE)", "String:TRUE"},
      {"STRING(1 < 2)", "String:TRUE"},
      {"STRING(-5)", "String:-5"},
      {"FLOAT(5) * 2", "Float:10"},
      {"FLOAT(5) / 2", "Float:2.5"},
      {"STRING(5) + 'a'", "String:5a"},
      {"INTEGER(TRUE) + 1", "Integer:2"},
      {"BOOLEAN(A) AND C", "Boolean:TRUE"},
      {"STRING(1, 'ignored')", "String:1"},
      // comparisons by the lesser type
      {"'abc' < 'abd'", "Boolean:TRUE"},
      {"'B' < 'a'", "Boolean:TRUE"},
      {"'ab' < 'abc'", "Boolean:TRUE"},
      {"'abc' > 'ab'", "Boolean:TRUE"},
      {"'' < 'a'", "Boolean:TRUE"},
      {"'z' < '中'", "Boolean:TRUE"},  // unsigned bytes
      {"'a' = 'A'", "Boolean:FALSE"},
      {"10 = '10'", "Boolean:TRUE"},
      {"9 < '10'", "Boolean:FALSE"},
      {"AMOUNT > 100", "Boolean:TRUE"},
      {"1 = 1.0", "Boolean:TRUE"},
      {"1 < 1.5", "Boolean:TRUE"},
      {"-1 < 1", "Boolean:TRUE"},
      {"2 <> 2", "Boolean:FALSE"},
      {"2 <= 2", "Boolean:TRUE"},
      {"3 >= 2", "Boolean:TRUE"},
      {"2 > 3", "Boolean:FALSE"},
      {"TRUE = 'TRUE'", "Boolean:TRUE"},
      {"TRUE = 1", "Boolean:TRUE"},
      {"TRUE = FALSE", "Boolean:FALSE"},
      {"TRUE <> FALSE", "Boolean:TRUE"},
      {"1.5 = '1.5'", "Boolean:TRUE"},
      {"INTEGER(1 < 2) + 1", "Integer:2"},
      // short-circuit
      {"FALSE AND (1 DIV 0 = 0)", "Boolean:FALSE"},
      {"TRUE OR (1 DIV 0 = 0)", "Boolean:TRUE"},
      // conditional
      {"IF(1 = 1, 'x', 2)", "String:x"},
      {"IF(1 = 2, 'x', 2)", "Integer:2"},
      {"IF(A, 1, 1 DIV 0)", "Integer:1"},
      {"IF(B, 1 DIV 0, 2.5)", "Float:2.5"},
      {"IF(IF(A, B, A), 'no', 'yes') + '!'", "String:yes!"},
      {"IF(LENGTH(CODE) > 10, 'long: ' + CODE, 'ok')", "String:long: ABCDEFGHIJK"},
      // math
      {"ROUND(2.5)", "Integer:2"},
      {"ROUND(3.5)", "Integer:4"},
      {"ROUND(-2.5)", "Integer:-2"},
      {"ROUND(-3.5)", "Integer:-4"},
      {"ROUND(0.5)", "Integer:0"},
      {"ROUND(1.5)", "Integer:2"},
      {"ROUND(2.4999)", "Integer:2"},
      {"ROUND(-0.6)", "Integer:-1"},
      {"ROUND(7)", "Integer:7"},
      {"ROUND(TRUE)", "Integer:1"},
      {"TRUNC(-2.7)", "Integer:-2"},
      {"TRUNC(2.7)", "Integer:2"},
      {"TRUNC(4294967297.5)", "Integer:1"},  // low 32 bits
      {"TRUNC(2147483648.0)", "Integer:-2147483648"},
      {"FLOAT(TRUNC(2.7))", "Float:2"},
      {"STRING(TRUNC(2.7))", "String:2"},
      {"ABS(-3)", "Float:3"},
      {"STRING(ABS(-3))", "String:3"},
      {"ABS(-2.5)", "Float:2.5"},
      {"FRAC(-2.75)", "Float:-0.75"},
      {"INT(-2.75)", "Float:-2"},
      {"SQR(3)", "Float:9"},
      {"SQRT(16)", "Float:4"},
      {"EXP(0)", "Float:1"},
      {"LN(1)", "Float:0"},
      {"SIN(0)", "Float:0"},
      {"COS(0)", "Float:1"},
      {"ARCTAN(1) * 4", "Float:3.14159265358979"},
      {"POWER(2, 10)", "Float:1024"},
      {"POWER(2, 0.5) * POWER(2, 0.5)", "Float:2"},
      // text functions work on bytes
      {"UPPER('abc中')", "String:ABC中"},
      {"LOWER('ABC中Z')", "String:abc中z"},
      {"UPPER(1.5)", "String:1.5"},
      {"LENGTH('中文')", "Integer:4"},
      {"LENGTH(CODE) > 10", "Boolean:TRUE"},
      {"LENGTH('')", "Integer:0"},
      {"LENGTH(12345)", "Integer:5"},
      {"STRING(LENGTH('abc'))", "String:3"},
      {"FLOAT(LENGTH('abc'))", "Float:3"},
      {"COPY('abcdef', 0, 3)", "String:abc"},
      {"COPY('abcdef', -5, 2)", "String:ab"},
      {"COPY('abcdef', 5, 10)", "String:ef"},
      {"COPY('abc', 4, 1)", "String:"},
      {"COPY('abc', 2, 0)", "String:"},
      {"COPY('abc', 2, -1)", "String:"},
      {"COPY('abc', TRUE, 2147483647)", "String:abc"},
      {"COPY('abc', 2147483647, 2147483647)", "String:"},
      {"COPY('中文', 3, 2)", "String:文"},
      {"COPY(12345, 2, 3)", "String:234"},
      {"POS('c', 'abcabc')", "Integer:3"},
      {"POS('', 'abc')", "Integer:0"},
      {"POS('x', 'abc')", "Integer:0"},
      {"POS('abcd', 'abc')", "Integer:0"},
      {"POS(1, 'a1')", "Integer:2"},
      {"STRING(POS('b', 'ab'))", "String:2"},
  };
  // Every row reports a failure on its own.
  RUN_TABLE(cases);
}

// Wrong argument counts or types, strict conversions and arithmetic faults. Conversions never
// reinterpret text: INTEGER('2') fails. Arithmetic faults raise EMathError, while the others raise
// EExpression.
TEST(ExpressionTree, EvaluationFailureTexts) {
  // Only = and <> apply to Booleans; ordering comparisons on them fail. An IF condition must be
  // Boolean, and an error in the condition reaches the caller.
  const Case cases[] = {
      {"TRUE < FALSE", "EExpression:cannot apply opLT to boolean operands"},
      {"TRUE >= FALSE", "EExpression:cannot apply opGTE to boolean operands"},
      {"IF(1, 2, 3)", "EExpression:Invalid parameters to If"},
      {"IF(TRUE, 2)", "EExpression:Invalid parameters to If"},
      {"IF", "EExpression:Invalid parameters to If"},
      {"IF(TRUE, 1, 2, 3)", "EExpression:Invalid parameters to If"},
      {"UPPER(1, 2)", "EExpression:Invalid parameter to UPPER"},
      {"UPPER", "EExpression:Invalid parameter to UPPER"},
      {"LENGTH('a', 'b')", "EExpression:Invalid parameter to LENGTH"},
      {"POS('a')", "EExpression:Invalid parameter to POS"},
      {"COPY('abc', '1', 2)", "EExpression:Invalid parameter to COPY"},
      {"COPY('abc', 1, 2.0)", "EExpression:Invalid parameter to COPY"},
      {"COPY('abc', 1)", "EExpression:Invalid parameter to COPY"},
      {"SQRT('4')", "EExpression:Invalid parameter to SQRT"},
      {"SQRT(4, 4)", "EExpression:Invalid parameter to SQRT"},
      {"ROUND('2.5')", "EExpression:Invalid parameter to ROUND"},
      {"POWER(2)", "EExpression:Invalid parameter to POWER"},
      {"POWER(2, '1')", "EExpression:Invalid parameter to POWER"},
      {"INTEGER(COS(1, 2))", "EExpression:Invalid parameter to COS"},
      {"FLOAT('1')", "EExpression:Cannot read String as Float"},
      {"INTEGER(2.5)", "EExpression:Cannot read Float as integer"},
      {"INTEGER('2')", "EExpression:Cannot read String as integer"},
      {"BOOLEAN(1)", "EExpression:Cannot read Integer as boolean"},
      {"BOOLEAN('TRUE')", "EExpression:Cannot read String as boolean"},
      {"STRING(+'a')", "EExpression:Cannot read String as String"},
      {"INTEGER(PI)", "EExpression:Cannot read Float as integer"},
      {"INTEGER(UPPER('a'))", "EExpression:Cannot read String as integer"},
      {"BOOLEAN(1 + 2)", "EExpression:Internal parser error. Code 13"},
      {"INTEGER(NOT 1.5 + 0)", "EExpression:Operator opNot incompatible with Float"},
      {"INTEGER(X)", "EExpression:Cannot read String as integer"},
      // Without an argument a conversion has no value.
      {"STRING", "EExpression:Invalid parameter to STRING"},
      {"FLOAT + 1", "EExpression:Invalid parameter to FLOAT"},
      {"BOOLEAN AND TRUE", "EExpression:Invalid parameter to BOOLEAN"},
      {"INTEGER", "EExpression:Invalid parameter to INTEGER"},
      // arithmetic faults
      {"1 DIV 0", "EMathError:Division by zero"},
      {"1 MOD 0", "EMathError:Division by zero"},
      {"1 / 0", "EMathError:Floating point division by zero"},
      {"0 / 0", "EMathError:Invalid floating point operation"},
      {"1.5 / 0", "EMathError:Floating point division by zero"},
      {"SQRT(-1)", "EMathError:Invalid floating point operation"},
      {"LN(0)", "EMathError:Floating point division by zero"},
      {"LN(-1)", "EMathError:Invalid floating point operation"},
      {"POWER(-8, 2)", "EMathError:Invalid floating point operation"},
      {"POWER(0, 2)", "EMathError:Floating point division by zero"},
      {"EXP(1000)", "EMathError:Floating point overflow"},
      {"1e300 * 1e300", "EMathError:Floating point overflow"},
      {"SQR(1e200)", "EMathError:Floating point overflow"},
      {"TRUNC(1e19)", "EMathError:Invalid floating point operation"},
      {"ROUND(-1e300)", "EMathError:Invalid floating point operation"},
      {"IF(1 DIV 0 = 0, 1, 2)", "EMathError:Division by zero"},
  };
  // Each failing row is reported with its formula.
  RUN_TABLE(cases);
}

TEST(ExpressionTree, OperatorChecksOfTheConstructors) {
  // Each call makes a new literal, so every constructor receives operands it owns.
  auto lit = [] { return std::make_unique<TqvIntegerLiteral>(1); };
  const struct {
    // Builds a node whose constructor is expected to throw; the made node itself is discarded.
    std::function<void()> Build;
    const char* Message;
  } cases[] = {
      {[&] { std::make_unique<TqvUnaryOp>(opMult, lit()); }, "opMult is not simple unary operator"},
      {[&] { std::make_unique<TqvUnaryOp>(opEq, lit()); }, "opEq is not simple unary operator"},
      {[&] { std::make_unique<TqvBinaryOp>(opNot, lit(), lit()); }, "opNot is not a simple binary operator"},
      {[&] { std::make_unique<TqvBinaryOp>(opLT, lit(), lit()); }, "opLT is not a simple binary operator"},
      {[&] { std::make_unique<TqvRelationalOp>(opXor, lit(), lit()); }, "opXor is not relational operator"},
      {[&] { std::make_unique<TqvBinaryOp>(opPlus, lit(), nullptr); }, "Missing operand"},
  };
  for (const auto& c : cases) {
    try {
      // The constructor must throw EExpression; a missing throw is recorded as a failure.
      c.Build();
      ADD_FAILURE() << c.Message;
    } catch (const EExpression& e) {
      // The messages are plain ASCII, so Message() is compared without conversion.
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // OperatorName gives the enumerator's name, while OperatorSpelling gives the keyword as written
  // in formulas.
  EXPECT_STREQ(OperatorName(opNEQ), "opNEQ");
  EXPECT_STREQ(OperatorSpelling(opShr), "SHR");
}

TEST(ExpressionTree, TreesCanBeReadAgainAfterAFailure) {
  // The same tree is read through several accessors in turn, so a failed read must leave it
  // usable.
  TqvExpressionPtr e = CreateExpression("7 / 2");
  ASSERT_TRUE(e);
  // A float value read as an integer or as a Boolean throws, yet string and float reads afterwards
  // still succeed.
  EXPECT_THROW(e->AsInteger(), EExpression);
  EXPECT_THROW(e->AsBoolean(), EExpression);
  EXPECT_EQ(e->AsString(), "3.5");
  EXPECT_DOUBLE_EQ(e->AsFloat(), 3.5);
  // The division by zero is raised on every read, not only the first.
  TqvExpressionPtr d = CreateExpression("IF(TRUE, 1 DIV 0, 1)");
  EXPECT_THROW(d->AsInteger(), EMathError);
  EXPECT_THROW(d->AsInteger(), EMathError);
  TqvExpressionPtr b = CreateExpression("1 < 2");
  // A comparison result reads as "TRUE", as 1, and as 1.0.
  EXPECT_EQ(b->AsString(), "TRUE");
  EXPECT_EQ(b->AsInteger(), 1);
  EXPECT_DOUBLE_EQ(b->AsFloat(), 1.0);
}

TEST(ExpressionTree, ConditionsOfNestedConditionalsAreNotReevaluated) {
  // Reading a type and then a value must not evaluate a condition twice per
  // level; otherwise nested conditions take exponential time.
  int calls = 0;
  // Counts every Boolean read of the condition node.
  struct Probe : TqvExpression {
    int* Calls;
    explicit Probe(int* c) : Calls(c) {}
    TqvExprType ExprType() const override { return etBoolean; }
    // The comma operator increments the counter and then returns true.
    bool AsBoolean() const override { return ++*Calls, true; }
  };
  auto fn = [&](const std::string&, TqvParameterListPtr) -> TqvExpressionPtr {
    return std::make_unique<Probe>(&calls);
  };
  std::string f = "P";
  // Forty nested IFs around the probe; a condition read twice at each level would mean about 2^40
  // reads.
  for (int i = 0; i < 40; ++i) f = "IF(" + f + ", TRUE, FALSE)";
  // The STRING and LENGTH wrappers and both comparisons query type and value several times.
  // STRING(TRUE) has length 4, so the whole formula is TRUE.
  TqvExpressionPtr e = CreateExpression("LENGTH(STRING(" + f + " = TRUE)) = 4", fn);
  // Parsing may already read the condition, so only reads during evaluation are counted.
  calls = 0;
  EXPECT_TRUE(e->AsBoolean());
  // Exactly one read of the probe for the whole formula.
  EXPECT_EQ(calls, 1);
}

TEST(ExpressionHelpers, CheckParamCount) {
  TqvParameterList two;
  two.Add(std::make_unique<TqvIntegerLiteral>(1));
  two.Add(std::make_unique<TqvIntegerLiteral>(2));
  // The count of a real list is checked against the expected number.
  EXPECT_NO_THROW(CheckParamCount("IsNotNumber", 2, &two));
  // A null list counts as zero parameters.
  EXPECT_NO_THROW(CheckParamCount("Now", 0, nullptr));
  try {
    CheckParamCount("IsNotNumber", 1, &two);
    FAIL();
  } catch (const EExpression&) {
    FAIL() << "CheckParamCount raises a plain error";
  } catch (const EqvError& e) {
    // The message gives the name, the expected count and the actual count.
    EXPECT_STREQ(e.what(), "IsNotNumber 函数只能是1个参数，但现在是 2");
  }
  try {
    // A null list is reported as 0 parameters.
    CheckParamCount("GetPY", 1, nullptr);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_STREQ(e.what(), "GetPY 函数只能是1个参数，但现在是 0");
  }
}

TEST(ExpressionHelpers, ParameterListAccess) {
  TqvParameterListPtr seen;
  auto fn = [&](const std::string&, TqvParameterListPtr p) -> TqvExpressionPtr {
    // The list is moved out so it outlives the parse and can be inspected.
    seen = std::move(p);
    return std::make_unique<TqvIntegerLiteral>(0);
  };
  // The trailing comma adds a fifth, empty slot.
  CreateExpression("F('a' + 'b', 3 * 4, 1 < 2, 2.5, )", fn);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Count(), 5);
  EXPECT_EQ(seen->AsString(0), "ab");
  EXPECT_EQ(seen->AsInteger(1), 12);
  // An integer parameter can also be read as text.
  EXPECT_EQ(seen->AsString(1), "12");
  EXPECT_TRUE(seen->AsBoolean(2));
  EXPECT_DOUBLE_EQ(seen->AsFloat(3), 2.5);
  // An empty slot and an index past the end both give nullptr.
  EXPECT_EQ(seen->Param(4), nullptr);
  EXPECT_EQ(seen->Param(9), nullptr);
  try {
    seen->AsString(4);
    FAIL();
  } catch (const EExpression& e) {
    // The parameter number in the message counts from 1.
    EXPECT_EQ(e.Message(), "Missing parameter 5");
  }
  // A negative index throws rather than returning nullptr.
  EXPECT_THROW(seen->AsInteger(-1), EExpression);
  // Parameter 0 holds the text "ab".
  EXPECT_THROW(seen->AsInteger(0), EExpression);  // text is not read as a number
}

TEST(ExpressionHelpers, VariantConversions) {
  const struct {
    TqvVariant In;
    const char* Formula;
    TqvVariant Out;
  } cases[] = {
      {TqvVariant("abc"), "V + 'd'", TqvVariant("abcd")},
      {TqvVariant(2.5), "V * 2", TqvVariant(5.0)},
      {TqvVariant(7), "V DIV 2", TqvVariant(3)},
      {TqvVariant(true), "NOT V", TqvVariant(false)},
      {TqvVariant::Null(), "V", TqvVariant("")},
      {TqvVariant(), "LENGTH(V)", TqvVariant(0)},
      {TqvVariant::FromDateTime(EncodeDate(2024, 2, 29)), "V", TqvVariant("2024-02-29")},
      {TqvVariant::FromDateTime(EncodeDate(2024, 2, 29) + 0.5), "V", TqvVariant("2024-02-29 12:00:00")},
      {TqvVariant(1), "IF(V = 1, 1.5, 'x')", TqvVariant(1.5)},
  };
  for (const auto& c : cases) {
    TqvExpressionPtr e =
        CreateExpression(c.Formula, [&](const std::string&, TqvParameterListPtr) { return CreateLiteral(c.In); });
    // ExpressionValue turns the result back into a variant. Null and empty inputs come back as
    // empty text, date-times as formatted text, and the IF picks the float branch.
    EXPECT_EQ(ExpressionValue(*e), c.Out) << c.Formula;
  }
  // A 64-bit value outside the 32-bit range cannot become a literal.
  EXPECT_THROW(CreateLiteral(TqvVariant(int64_t{1} << 40)), EConvertError);
}
