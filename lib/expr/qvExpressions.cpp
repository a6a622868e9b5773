// The expression tree and its evaluation.
#include "qvExpressions.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "qvCodePage.h"
#include "qvDateTime.h"
#include "qvFormat.h"

namespace {

// ---------------------------------------------------------------------------
// Names and messages

const char* const kTypeNames[] = {"String", "Float", "Integer", "Boolean"};

struct OperatorInfo {
  const char* Spelling;
  const char* Name;
};
// Indexed by TqvOperator value, so each entry's position must match the enum; OperatorName and
// OperatorSpelling read it directly.
const OperatorInfo kOperators[] = {
    {"NOT", "opNot"}, {"*", "opMult"},  {"/", "opDivide"}, {"DIV", "opDiv"}, {"MOD", "opMod"}, {"AND", "opAnd"},
    {"SHL", "opShl"}, {"SHR", "opShr"}, {"+", "opPlus"},   {"-", "opMinus"}, {"OR", "opOr"},   {"XOR", "opXor"},
    {"=", "opEq"},    {"<>", "opNEQ"},  {"<", "opLT"},     {">", "opGT"},    {"<=", "opLTE"},  {">=", "opGTE"},
};

// Indexed by TqvMathFunction's value, so the order follows that enum; CheckMathArgs takes its
// error names from here.
const char* const kMathNames[] = {"TRUNC", "ROUND", "ABS", "ARCTAN", "COS", "EXP",  "FRAC",
                                  "INT",   "LN",    "PI",  "SIN",    "SQR", "SQRT", "POWER"};
// Indexed by TqvStringFunction in the same way; kCastNames below is indexed by the target
// TqvExprType.
const char* const kStringNames[] = {"UPPER", "LOWER", "COPY", "POS", "LENGTH"};
const char* const kCastNames[] = {"STRING", "FLOAT", "INTEGER", "BOOLEAN"};

[[noreturn]] void Raise(std::string message) { throw EExpression(std::move(message)); }
[[noreturn]] void RaiseMath(const char* message) { throw EMathError(message); }

// Builds "Cannot read <type> as <as>", the single error of every default conversion in
// TqvExpression.
[[noreturn]] void RaiseCannotRead(TqvExprType type, const char* as) {
  Raise(Format("Cannot read %s as %s", ExprTypeName(type), as));
}

// Each call site passes its own code, so the message tells which accessor reached an operator it
// does not handle.
[[noreturn]] void RaiseInternal(int code) { Raise(Format("Internal parser error. Code %d", code)); }

[[noreturn]] void RaiseInvalidParameter(const char* name) { Raise(Format("Invalid parameter to %s", name)); }

const char* const kMissingOperand = "Missing operand";

// ---------------------------------------------------------------------------
// Operator typing: the result type of an operator over an operand type, or
// -1 when the operator does not accept that type.

constexpr int8_t kNo = -1;
constexpr int8_t S = etString, F = etFloat, I = etInteger, B = etBoolean;
//                         NOT  *    /    DIV  MOD  AND  SHL  SHR  +    -    OR   XOR  =  <> <  >  <= >=
const int8_t kResultType[4][18] = {
    /* etString  */ {kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, S, kNo, kNo, kNo, B, B, B, B, B, B},
    /* etFloat   */ {kNo, F, F, kNo, kNo, kNo, kNo, kNo, F, F, kNo, kNo, B, B, B, B, B, B},
    /* etInteger */ {I, I, F, I, I, I, I, I, I, I, I, I, B, B, B, B, B, B},
    /* etBoolean */ {B, kNo, kNo, kNo, kNo, B, kNo, kNo, kNo, kNo, B, B, B, B, B, B, B, B},
};

TqvExprType ResultType(TqvOperator op, TqvExprType operandType) {
  // Row is the operand type and column the operator, so both must be in range; e.g. opDivide over
  // etInteger yields F, so 7 / 2 is a real.
  int8_t t = kResultType[operandType][op];
  if (t == kNo) Raise(Format("Operator %s incompatible with %s", OperatorName(op), ExprTypeName(operandType)));
  return static_cast<TqvExprType>(t);
}

// ---------------------------------------------------------------------------
// Arithmetic. Integers are 32-bit and wrap around (computed unsigned, so no
// overflow is undefined); real results that leave the finite range end the
// evaluation instead of travelling on as infinities or NaN.

int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }
// Arithmetic on the unsigned view wraps modulo 2^32 with defined behaviour; Wrap turns the bits
// back, e.g. 2147483647 + 1 gives -2147483648.
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

double CheckedReal(double r) {
  // NaN reads as an invalid operation and an infinity as overflow; finite values pass unchanged.
  if (std::isnan(r)) RaiseMath("Invalid floating point operation");
  if (std::isinf(r)) RaiseMath("Floating point overflow");
  return r;
}

double RealDivide(double a, double b) {
  // 0 / 0 and NaN / 0 count as invalid operations; any other x / 0 counts as division by zero.
  if (b == 0)
    RaiseMath(a == 0 || std::isnan(a) ? "Invalid floating point operation" : "Floating point division by zero");
  return CheckedReal(a / b);
}

double RealLn(double x) {
  // Zero gets the division-by-zero message because ln 0 is minus infinity; the next test catches
  // negatives and NaN alike.
  if (x == 0) RaiseMath("Floating point division by zero");
  if (!(x > 0)) RaiseMath("Invalid floating point operation");
  return std::log(x);
}

// A real as a 64-bit integer whose low 32 bits are the result (TRUNC,
// ROUND); beyond 64 bits there is no such integer.
int32_t LowBits(double integral) {
  // The bounds are -2^63 inclusive and 2^63 exclusive, the range where the int64 cast is defined;
  // e.g. 4294967301 keeps low bits 5.
  if (!(integral >= -9223372036854775808.0 && integral < 9223372036854775808.0))
    RaiseMath("Invalid floating point operation");
  return Wrap(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(integral))));
}

// Nearest integer, halves to the even neighbour, independent of the
// floating-point environment's rounding mode.
double RoundHalfEven(double x) {
  double f = std::floor(x);
  double d = x - f;  // exact for doubles
  if (d > 0.5) return f + 1;
  if (d < 0.5) return f;
  // A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 (floor -3, odd) gives -2.
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

std::string IntToStr(int32_t v) {
  // Sixteen bytes cover the longest int32, "-2147483648" at 11 characters, so to_chars cannot run
  // out of room.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

const char* BoolText(bool v) { return v ? "TRUE" : "FALSE"; }

}  // namespace

// ---------------------------------------------------------------------------
// Names

const char* ExprTypeName(TqvExprType type) { return type <= etBoolean ? kTypeNames[type] : "?"; }
// Any value past opGTE reads as "?" instead of indexing past the table's end.
const char* OperatorName(TqvOperator op) { return op <= opGTE ? kOperators[op].Name : "?"; }
const char* OperatorSpelling(TqvOperator op) { return op <= opGTE ? kOperators[op].Spelling : "?"; }

// ---------------------------------------------------------------------------
// The common conversions

TqvExpression::~TqvExpression() = default;

std::string TqvExpression::AsString() const {
  // Only Float, Integer and Boolean convert; String nodes must override AsString, so an etString
  // node reaching here raises.
  switch (TqvExprType t = ExprType()) {
    case etFloat: return FloatToStr(AsFloat());
    case etInteger: return IntToStr(AsInteger());
    case etBoolean: return BoolText(AsBoolean());
    default: RaiseCannotRead(t, "String");
  }
}

double TqvExpression::AsFloat() const {
  TqvExprType t = ExprType();
  // Boolean also goes through AsInteger, which gives 1 or 0, so a node overriding only AsInteger
  // or AsBoolean still answers AsFloat.
  if (t == etInteger || t == etBoolean) return AsInteger();
  RaiseCannotRead(t, "Float");
}

int32_t TqvExpression::AsInteger() const {
  TqvExprType t = ExprType();
  // A Boolean reads as 1 or 0; every other type has no default and raises.
  if (t == etBoolean) return AsBoolean() ? 1 : 0;
  RaiseCannotRead(t, "integer");
}

// No type has a default Boolean reading; nodes of type etBoolean override this.
bool TqvExpression::AsBoolean() const { RaiseCannotRead(ExprType(), "boolean"); }

std::string_view TqvExpression::AsStringRef(std::string& buffer) const {
  // The view points into buffer, so it lives only while the caller keeps buffer unchanged.
  buffer = AsString();
  return buffer;
}

// ---------------------------------------------------------------------------
// Parameter lists

TqvParameterList::~TqvParameterList() = default;

TqvExpression* TqvParameterList::Param(int i) const {
  // Negative or too large indexes yield null like empty entries, so callers test one condition.
  return i >= 0 && i < Count() ? FItems[static_cast<size_t>(i)].get() : nullptr;
}

const TqvExpression& TqvParameterList::Required(int i) const {
  TqvExpression* p = Param(i);
  // The message counts from 1: a missing index 0 reads "Missing parameter 1".
  if (!p) Raise(Format("Missing parameter %d", i + 1));
  return *p;
}

std::string TqvParameterList::AsString(int i) const { return Required(i).AsString(); }
int32_t TqvParameterList::AsInteger(int i) const { return Required(i).AsInteger(); }
bool TqvParameterList::AsBoolean(int i) const { return Required(i).AsBoolean(); }
double TqvParameterList::AsFloat(int i) const { return Required(i).AsFloat(); }

TqvExpressionPtr TqvParameterList::Extract(int i) {
  // Moving out leaves a null in place, so Count and the later indexes stay as they were.
  return i >= 0 && i < Count() ? std::move(FItems[static_cast<size_t>(i)]) : nullptr;
}

// ---------------------------------------------------------------------------
// Literals

std::string TqvFloatLiteral::AsString() const { return FloatToStr(FValue); }
std::string TqvIntegerLiteral::AsString() const { return IntToStr(FValue); }
std::string TqvBooleanLiteral::AsString() const { return BoolText(FValue); }
// Returns a view of the static TRUE/FALSE text, leaving the buffer untouched.
std::string_view TqvBooleanLiteral::AsStringRef(std::string&) const { return BoolText(FValue); }

// ---------------------------------------------------------------------------
// Unary operators

TqvUnaryOp::TqvUnaryOp(TqvOperator op, TqvExpressionPtr operand) : FOperand(std::move(operand)), FOperator(op) {
  // Only these three operators have a unary form.
  if (op != opNot && op != opPlus && op != opMinus) Raise(Format("%s is not simple unary operator", OperatorName(op)));
  if (!FOperand) Raise(kMissingOperand);
  // Read once at build time, since a built tree never changes; ExprType later looks this type up
  // in kResultType.
  FOperandType = FOperand->ExprType();
}

// Recomputed on each call, so an incompatible pair such as - over a String raises whenever the
// type is asked, not when the node is built.
TqvExprType TqvUnaryOp::ExprType() const { return ResultType(FOperator, FOperandType); }

double TqvUnaryOp::AsFloat() const {
  switch (FOperator) {
    case opPlus: return FOperand->AsFloat();
    // Works for any numeric operand, since the operand converts itself to a real first.
    case opMinus: return -FOperand->AsFloat();
    default: return TqvExpression::AsFloat();
  }
}

int32_t TqvUnaryOp::AsInteger() const {
  switch (FOperator) {
    case opPlus: return FOperand->AsInteger();
    // Negation through the unsigned view: -(-2147483648) wraps back to -2147483648 instead of
    // overflowing.
    case opMinus: return Wrap(0u - U(FOperand->AsInteger()));
    default:
      // NOT over an Integer is the bitwise complement: NOT 5 gives -6.
      if (FOperandType == etInteger) return ~FOperand->AsInteger();
      // NOT over a Boolean read as an integer gives 1 or 0 of the negated value.
      if (FOperandType == etBoolean) return AsBoolean() ? 1 : 0;
      RaiseInternal(6);
  }
}

bool TqvUnaryOp::AsBoolean() const {
  // Only NOT answers as Boolean; + and - fall to the default, which raises.
  if (FOperator == opNot) return !FOperand->AsBoolean();
  return TqvExpression::AsBoolean();
}

// ---------------------------------------------------------------------------
// Binary operators

TqvBinaryOp::TqvBinaryOp(TqvOperator op, TqvExpressionPtr left, TqvExpressionPtr right)
    : FLeft(std::move(left)), FRight(std::move(right)), FOperator(op) {
  // opMult through opXor is a contiguous range of the enum; comparisons are handled by
  // TqvRelationalOp.
  if (op < opMult || op > opXor) Raise(Format("%s is not a simple binary operator", OperatorName(op)));
  if (!FLeft || !FRight) Raise(kMissingOperand);
  // The lesser type is the common one: Integer with Float gives Float, and anything with String
  // gives String.
  FOperandType = std::min(FLeft->ExprType(), FRight->ExprType());
}

TqvExprType TqvBinaryOp::ExprType() const { return ResultType(FOperator, FOperandType); }

std::string TqvBinaryOp::AsString() const {
  // Only + over text has type String; e.g. "A" + 1 has common type String, so the integer is read
  // as its digits, giving "A1".
  if (ExprType() != etString) return TqvExpression::AsString();
  if (FOperator != opPlus) RaiseInternal(10);
  std::string result = FLeft->AsString();
  std::string buffer;
  // AsStringRef avoids copying text that the right node already holds.
  result += FRight->AsStringRef(buffer);
  return result;
}

double TqvBinaryOp::AsFloat() const {
  // A real result comes from Float operands or from / over Integers; both sides are read as reals,
  // so 7 / 2 gives 3.5.
  if (ExprType() != etFloat) return TqvExpression::AsFloat();
  double a = FLeft->AsFloat();
  double b = FRight->AsFloat();
  switch (FOperator) {
    case opMult: return CheckedReal(a * b);
    case opDivide: return RealDivide(a, b);
    case opPlus: return CheckedReal(a + b);
    case opMinus: return CheckedReal(a - b);
    default: RaiseInternal(11);
  }
}

int32_t TqvBinaryOp::AsInteger() const {
  if (ExprType() != etInteger) return TqvExpression::AsInteger();
  int32_t a = FLeft->AsInteger();
  int32_t b = FRight->AsInteger();
  switch (FOperator) {
    // Wraps modulo 2^32: 65536 * 65536 gives 0.
    case opMult: return Wrap(U(a) * U(b));
    case opDiv:
      if (b == 0) RaiseMath("Division by zero");
      if (b == -1) return Wrap(0u - U(a));  // INT_MIN DIV -1 wraps to INT_MIN
      return a / b;
    case opMod:
      if (b == 0) RaiseMath("Division by zero");
      // x MOD -1 is always 0; handled apart because INT_MIN % -1 is undefined in C++.
      if (b == -1) return 0;
      // The remainder takes the sign of the dividend: -7 MOD 2 gives -1.
      return a % b;
    case opAnd: return a & b;
    case opOr: return a | b;
    case opXor: return a ^ b;
    // The count is masked to 0..31, so 1 SHL 33 gives 2; SHR is logical and fills with zeros, so
    // -1 SHR 28 gives 15.
    case opShl: return Wrap(U(a) << (U(b) & 31u));
    case opShr: return Wrap(U(a) >> (U(b) & 31u));
    case opPlus: return Wrap(U(a) + U(b));
    case opMinus: return Wrap(U(a) - U(b));
    default: RaiseInternal(12);
  }
}

bool TqvBinaryOp::AsBoolean() const {
  switch (FOperator) {
    // && and || stop after the left operand when it decides, so the right one is not evaluated.
    case opAnd: return FLeft->AsBoolean() && FRight->AsBoolean();
    case opOr: return FLeft->AsBoolean() || FRight->AsBoolean();
    case opXor: {
      bool a = FLeft->AsBoolean();
      // The left operand is read before the right, keeping evaluation order fixed.
      return a != FRight->AsBoolean();
    }
    default: RaiseInternal(13);
  }
}

// ---------------------------------------------------------------------------
// Relational operators

TqvRelationalOp::TqvRelationalOp(TqvOperator op, TqvExpressionPtr left, TqvExpressionPtr right)
    : FLeft(std::move(left)), FRight(std::move(right)), FOperator(op) {
  // opEq through opGTE are the last six values of TqvOperator.
  if (op < opEq || op > opGTE) Raise(Format("%s is not relational operator", OperatorName(op)));
  if (!FLeft || !FRight) Raise(kMissingOperand);
  // Asked now so that a type error inside an operand shows while parsing.
  FLeft->ExprType();
  FRight->ExprType();
}

std::string TqvRelationalOp::AsString() const { return BoolText(AsBoolean()); }
std::string_view TqvRelationalOp::AsStringRef(std::string&) const { return BoolText(AsBoolean()); }

bool TqvRelationalOp::AsBoolean() const {
  // Each operand resolved once: its type and then its value are read from
  // the same node, so a conditional's condition is evaluated once.
  const TqvExpression& l = FLeft->Resolve();
  const TqvExpression& r = FRight->Resolve();
  int c = 0;
  // Compared by the lesser type: 1 = 1.0 compares as reals, and "10" < 9 compares "10" with "9" as
  // text, which is true.
  switch (std::min(l.ExprType(), r.ExprType())) {
    case etString: {
      std::string bl, br;
      // char_traits<char> compares as unsigned bytes, a proper prefix first.
      c = l.AsStringRef(bl).compare(r.AsStringRef(br));
      break;
    }
    case etFloat: {
      double a = l.AsFloat(), b = r.AsFloat();
      c = a < b ? -1 : (a > b ? 1 : 0);
      break;
    }
    case etInteger: {
      int32_t a = l.AsInteger(), b = r.AsInteger();
      c = a < b ? -1 : (a > b ? 1 : 0);
      break;
    }
    case etBoolean: {
      // An ordering of Booleans is refused; c is 1 for any inequality, which only = and <> can
      // use.
      if (FOperator != opEq && FOperator != opNEQ)
        Raise(Format("cannot apply %s to boolean operands", OperatorName(FOperator)));
      bool a = l.AsBoolean();
      c = a == r.AsBoolean() ? 0 : 1;
      break;
    }
  }
  switch (FOperator) {
    case opEq: return c == 0;
    case opNEQ: return c != 0;
    case opLT: return c < 0;
    case opGT: return c > 0;
    case opLTE: return c <= 0;
    // The default covers opGTE, the one operator left after the constructor's range check.
    default: return c >= 0;
  }
}

// ---------------------------------------------------------------------------
// Type conversions

const TqvExpression& TqvTypeCast::Argument() const {
  TqvExpression* p = Param(0);
  // kCastNames is indexed by the target type, which gives the function's name for the message.
  if (!p) RaiseInvalidParameter(kCastNames[FTargetType]);
  return *p;
}

// The argument converts itself: STRING(5) yields "5", while INTEGER("5") raises "Cannot read
// String as integer" because text has no integer reading.
std::string TqvTypeCast::AsString() const { return Argument().AsString(); }
std::string_view TqvTypeCast::AsStringRef(std::string& buffer) const { return Argument().AsStringRef(buffer); }
double TqvTypeCast::AsFloat() const { return Argument().AsFloat(); }
int32_t TqvTypeCast::AsInteger() const { return Argument().AsInteger(); }
bool TqvTypeCast::AsBoolean() const { return Argument().AsBoolean(); }

// ---------------------------------------------------------------------------
// Math functions

namespace {

// The resolved arguments of a math function after its check: one argument
// (two for POWER) that is not text. PI takes anything and reads nothing.
struct MathArgs {
  const TqvExpression* X = nullptr;
  const TqvExpression* Y = nullptr;
};

MathArgs CheckMathArgs(const TqvMathExpression& f) {
  MathArgs a;
  TqvMathFunction fn = f.Function();
  // PI returns empty args before the count is tested, so PI(1, 2) is accepted.
  if (fn == TqvMathFunction::Pi) return a;
  int need = fn == TqvMathFunction::Power ? 2 : 1;
  const char* name = kMathNames[static_cast<int>(fn)];
  // The count must match exactly; an extra argument is as invalid as a missing one.
  if (f.ParameterCount() != need) RaiseInvalidParameter(name);
  const TqvExpression* args[2] = {};
  for (int i = 0; i < need; ++i) {
    TqvExpression* p = f.Param(i);
    if (!p) RaiseInvalidParameter(name);
    // Resolved so that a conditional's condition runs once here, and its chosen branch is read
    // later through X or Y.
    args[i] = &p->Resolve();
    // Any non-text type passes; Integer and Boolean arguments are read as reals later.
    if (args[i]->ExprType() == etString) RaiseInvalidParameter(name);
  }
  a.X = args[0];
  a.Y = args[1];
  return a;
}

}  // namespace

TqvExprType TqvMathExpression::ExprType() const {
  // TRUNC and ROUND are integer; all others, PI included, are real.
  return FFunction == TqvMathFunction::Trunc || FFunction == TqvMathFunction::Round ? etInteger : etFloat;
}

double TqvMathExpression::AsFloat() const {
  // TRUNC and ROUND are computed as integers and widened to real.
  if (FFunction == TqvMathFunction::Trunc || FFunction == TqvMathFunction::Round) return AsInteger();
  if (FFunction == TqvMathFunction::Pi) return 3.141592653589793;
  MathArgs a = CheckMathArgs(*this);
  double x = a.X->AsFloat();
  switch (FFunction) {
    case TqvMathFunction::Abs: return std::fabs(x);
    case TqvMathFunction::ArcTan: return std::atan(x);
    case TqvMathFunction::Cos: return CheckedReal(std::cos(x));
    case TqvMathFunction::Exp: return CheckedReal(std::exp(x));
    // FRAC keeps the sign: FRAC(-2.75) gives -0.75.
    case TqvMathFunction::Frac: return x - std::trunc(x);
    // INT truncates toward zero and stays real: INT(-2.5) gives -2.
    case TqvMathFunction::Int: return std::trunc(x);
    case TqvMathFunction::Ln: return RealLn(x);
    case TqvMathFunction::Sin: return CheckedReal(std::sin(x));
    case TqvMathFunction::Sqr: return CheckedReal(x * x);
    case TqvMathFunction::Sqrt:
      if (x < 0) RaiseMath("Invalid floating point operation");
      return std::sqrt(x);
    case TqvMathFunction::Power: {
      double y = a.Y->AsFloat();
      // x to the power y is e^(y ln x): defined for x > 0 only. pow gives
      // the same value without the rounding of the detour.
      RealLn(x);
      // The RealLn call above only checks the domain: POWER(0, 2) raises division by zero, and
      // POWER(-8, 1) raises an invalid operation.
      return CheckedReal(std::pow(x, y));
    }
    default: return TqvExpression::AsFloat();
  }
}

int32_t TqvMathExpression::AsInteger() const {
  // Checked first, so PI or a wrong count raises here; PI then falls to the default, which raises
  // "Cannot read Float as integer".
  MathArgs a = CheckMathArgs(*this);
  switch (FFunction) {
    case TqvMathFunction::Trunc: return LowBits(std::trunc(a.X->AsFloat()));
    // ROUND(2.5) gives 2 and ROUND(3.5) gives 4; values at or beyond 2^63 raise in LowBits.
    case TqvMathFunction::Round: return LowBits(RoundHalfEven(a.X->AsFloat()));
    case TqvMathFunction::Abs: {
      // Reads the argument as an integer, so a real argument raises "Cannot read Float as
      // integer"; INT_MIN wraps back to itself.
      int32_t v = a.X->AsInteger();
      return v < 0 ? Wrap(0u - U(v)) : v;
    }
    default: return TqvExpression::AsInteger();
  }
}

// ---------------------------------------------------------------------------
// String functions

namespace {

struct StringArgs {
  const TqvExpression* Arg[3] = {};
};

StringArgs CheckStringArgs(const TqvStringExpression& f) {
  // Counts in TqvStringFunction order: UPPER 1, LOWER 1, COPY 3, POS 2, LENGTH 1.
  static const int kNeed[] = {1, 1, 3, 2, 1};
  TqvStringFunction fn = f.Function();
  const char* name = kStringNames[static_cast<int>(fn)];
  int need = kNeed[static_cast<int>(fn)];
  if (f.ParameterCount() != need) RaiseInvalidParameter(name);
  StringArgs a;
  for (int i = 0; i < need; ++i) {
    TqvExpression* p = f.Param(i);
    if (!p) RaiseInvalidParameter(name);
    a.Arg[i] = &p->Resolve();
    // COPY's position and count must be Integer or Boolean; the text argument of each function may
    // be of any type and is read as text.
    if (fn == TqvStringFunction::Copy && i > 0) {
      TqvExprType t = a.Arg[i]->ExprType();
      if (t != etInteger && t != etBoolean) RaiseInvalidParameter(name);
    }
  }
  return a;
}

}  // namespace

TqvExprType TqvStringExpression::ExprType() const {
  return FFunction == TqvStringFunction::Pos || FFunction == TqvStringFunction::Length ? etInteger : etString;
}

std::string TqvStringExpression::AsString() const {
  // Integer-typed functions give their value as decimal digits.
  if (FFunction == TqvStringFunction::Pos || FFunction == TqvStringFunction::Length) return IntToStr(AsInteger());
  StringArgs a = CheckStringArgs(*this);
  std::string buffer;
  std::string_view s = a.Arg[0]->AsStringRef(buffer);
  switch (FFunction) {
    case TqvStringFunction::Upper: return AnsiUpperCase(s);
    case TqvStringFunction::Lower: return AnsiLowerCase(s);
    default: {  // COPY
      int64_t pos = a.Arg[1]->AsInteger();
      int64_t count = a.Arg[2]->AsInteger();
      // A start below 1 counts from 1; 64-bit arithmetic keeps len - pos + 1 from overflowing.
      if (pos < 1) pos = 1;
      int64_t len = static_cast<int64_t>(s.size());
      if (count < 1 || pos > len) return {};
      // COPY("ABCDE", 2, 10) takes min(10, 5 - 2 + 1) = 4 bytes, giving "BCDE"; COPY("ABC", 4, 1)
      // starts past the end and gives empty text.
      return std::string(s.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(std::min(count, len - pos + 1))));
    }
  }
}

int32_t TqvStringExpression::AsInteger() const {
  StringArgs a = CheckStringArgs(*this);
  switch (FFunction) {
    case TqvStringFunction::Length: {
      std::string buffer;
      // Counts bytes, so a two-byte character counts as 2.
      return static_cast<int32_t>(a.Arg[0]->AsStringRef(buffer).size());
    }
    case TqvStringFunction::Pos: {
      std::string b0, b1;
      // The needle comes first: POS("C", "ABC") finds index 2 and returns 3, since positions are
      // 1-based and 0 means not found.
      std::string_view sub = a.Arg[0]->AsStringRef(b0);
      std::string_view s = a.Arg[1]->AsStringRef(b1);
      // An empty needle gives 0 rather than a match at position 1.
      if (sub.empty()) return 0;
      size_t at = s.find(sub);
      return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
    }
    default: return TqvExpression::AsInteger();
  }
}

// ---------------------------------------------------------------------------
// Conditional

const TqvExpression& TqvConditional::Resolve() const {
  // Checked on every resolution, because arguments are only validated when a value is asked.
  if (ParameterCount() != 3 || !Param(0) || !Param(1) || !Param(2)) Raise("Invalid parameters to If");
  // Resolved recursively, so nested IFs in the condition or in a branch collapse to a plain node.
  const TqvExpression& condition = Param(0)->Resolve();
  if (condition.ExprType() != etBoolean) Raise("Invalid parameters to If");
  // Only the chosen branch is resolved; each call runs the condition again, which is why callers
  // resolve once and keep the node.
  return (condition.AsBoolean() ? Param(1) : Param(2))->Resolve();
}

// ---------------------------------------------------------------------------
// Helpers for callers

void CheckParamCount(std::string_view name, int expected, const TqvParameterList* parameters) {
  // No list counts as zero arguments.
  int actual = parameters ? parameters->Count() : 0;
  if (actual == expected) return;
  // Built once on first use; it is formatted with the name, the expected count and the actual
  // count.
  static const std::string kMessage = "%s 函数只能是%d个参数，但现在是 %d"_ansi;
  throw EqvError(Format(kMessage, name, expected, actual));
}

TqvVariant ExpressionValue(const TqvExpression& expression) {
  // Resolved once so that the type and the value come from the same branch without evaluating a
  // condition twice.
  const TqvExpression& e = expression.Resolve();
  switch (e.ExprType()) {
    case etString: return TqvVariant(e.AsString());
    case etFloat: return TqvVariant(e.AsFloat());
    case etInteger: return TqvVariant(e.AsInteger());
    // The default covers etBoolean, the last type.
    default: return TqvVariant(e.AsBoolean());
  }
}

TqvExpressionPtr CreateLiteral(const TqvVariant& value) {
  switch (value.Type()) {
    case TqvVarType::Integer: return std::make_unique<TqvIntegerLiteral>(value.AsInteger());
    case TqvVarType::Float: return std::make_unique<TqvFloatLiteral>(value.FloatValue());
    case TqvVarType::Boolean: return std::make_unique<TqvBooleanLiteral>(value.BoolValue());
    case TqvVarType::String: return std::make_unique<TqvStringLiteral>(value.StringValue());
    // Date-times become text literals, so formulas compare and join them as strings.
    case TqvVarType::DateTime: return std::make_unique<TqvStringLiteral>(DateTimeToStr(value.DateTimeValue()));
    // Any other variant type becomes empty text.
    default: return std::make_unique<TqvStringLiteral>(std::string());
  }
}
