// The expression engine: the formula language of validation rules and field
// expressions, parsed into a tree of nodes that answer for their type and
// value.
//
// CreateExpression reads a formula (ANSI text) in one pass by recursive
// descent and returns the root of a new tree, or none for a blank formula.
// Names the engine does not know are resolved while parsing by the caller's
// identifier function, which answers with a node (usually a literal holding
// the current line's value); so a formula is parsed anew for each line and a
// tree never changes once built. Every node answers ExprType and the four
// value accessors; the callers ask the root for its type, then read the
// value through the matching accessor.
//
// Errors: the engine raises EExpression with its own English messages;
// arithmetic faults raise EMathError ("Division by zero", ...); number
// literals that do not convert raise EConvertError; errors raised by the
// identifier function pass through unchanged. A failing parse frees whatever
// it had built, a failing evaluation leaves the tree as it was. Trees are
// not shared between threads; separate trees may be used on separate threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qvErrors.h"
#include "qvVariant.h"

QV_DECLARE_ERROR(EExpression, EqvError);
// Arithmetic faults of evaluation: integer or real division by zero,
// arguments outside a function's domain, real results out of range.
QV_DECLARE_ERROR(EMathError, EqvError);

// The type of a node. The order matters: the common type of two operands is
// the lesser of the two.
enum TqvExprType : uint8_t { etString, etFloat, etInteger, etBoolean };

// Operators in their fixed order; opNot, opPlus and opMinus are also unary.
enum TqvOperator : uint8_t {
  opNot,
  opMult,
  opDivide,
  opDiv,
  opMod,
  opAnd,
  opShl,
  opShr,
  opPlus,
  opMinus,
  opOr,
  opXor,
  opEq,
  opNEQ,
  opLT,
  opGT,
  opLTE,
  opGTE
};

// "String", "Float", "Integer", "Boolean".
const char* ExprTypeName(TqvExprType type);
// The operator's name in messages ("opPlus"); OperatorSpelling gives its
// spelling in formulas ("+", "DIV").
const char* OperatorName(TqvOperator op);
const char* OperatorSpelling(TqvOperator op);

class TqvExpression {
 public:
  TqvExpression() = default;
  TqvExpression(const TqvExpression&) = delete;
  TqvExpression& operator=(const TqvExpression&) = delete;
  virtual ~TqvExpression();

  // The value accessors. The defaults are the common conversions by the
  // node's own type: a real reads as text in its shortest form, an integer
  // as its decimal digits or as a real, a Boolean as "TRUE"/"FALSE" or 1/0;
  // everything else raises "Cannot read <type> as ...".
  virtual std::string AsString() const;
  virtual double AsFloat() const;
  virtual int32_t AsInteger() const;
  virtual bool AsBoolean() const;
  virtual TqvExprType ExprType() const = 0;

  // The text value without a copy where the node holds it: a view of the
  // node's own text, or of `buffer` after AsString was stored there. Valid
  // while the node and `buffer` live unchanged.
  virtual std::string_view AsStringRef(std::string& buffer) const;

  // The node that answers for this one: itself, or for a conditional the
  // branch that its condition chooses (evaluating the condition). Lets an
  // operator read a type and then a value while evaluating a condition once.
  virtual const TqvExpression& Resolve() const { return *this; }
};

using TqvExpressionPtr = std::unique_ptr<TqvExpression>;

// A function's argument list: the argument nodes in text order. An entry is
// empty (null) where an argument was left out, as in F() or F(1, ). Owns its
// entries.
class TqvParameterList {
 public:
  TqvParameterList() = default;
  TqvParameterList(const TqvParameterList&) = delete;
  TqvParameterList& operator=(const TqvParameterList&) = delete;
  ~TqvParameterList();

  int Count() const { return static_cast<int>(FItems.size()); }
  // The node at 0-based index i, or null for an empty entry; null also when
  // i is out of range.
  TqvExpression* Param(int i) const;
  // The value of entry i. An empty entry or an index out of range raises
  // EExpression "Missing parameter <i + 1>".
  std::string AsString(int i) const;
  int32_t AsInteger(int i) const;
  bool AsBoolean(int i) const;
  double AsFloat(int i) const;

  void Add(TqvExpressionPtr item) {
    if (FItems.empty()) FItems.reserve(4);  // one allocation for the usual lists
    FItems.push_back(std::move(item));
  }
  // Takes entry i out of the list (the entry stays, empty).
  TqvExpressionPtr Extract(int i);

 private:
  const TqvExpression& Required(int i) const;
  std::vector<TqvExpressionPtr> FItems;
};

using TqvParameterListPtr = std::unique_ptr<TqvParameterList>;

class TqvStringLiteral final : public TqvExpression {
 public:
  explicit TqvStringLiteral(std::string value) : FValue(std::move(value)) {}
  const std::string& Value() const { return FValue; }
  std::string AsString() const override { return FValue; }
  std::string_view AsStringRef(std::string&) const override { return FValue; }
  TqvExprType ExprType() const override { return etString; }

 private:
  std::string FValue;
};

class TqvFloatLiteral final : public TqvExpression {
 public:
  explicit TqvFloatLiteral(double value) : FValue(value) {}
  double Value() const { return FValue; }
  std::string AsString() const override;
  double AsFloat() const override { return FValue; }
  TqvExprType ExprType() const override { return etFloat; }

 private:
  double FValue;
};

class TqvIntegerLiteral final : public TqvExpression {
 public:
  explicit TqvIntegerLiteral(int32_t value) : FValue(value) {}
  int32_t Value() const { return FValue; }
  std::string AsString() const override;
  double AsFloat() const override { return FValue; }
  int32_t AsInteger() const override { return FValue; }
  TqvExprType ExprType() const override { return etInteger; }

 private:
  int32_t FValue;
};

class TqvBooleanLiteral final : public TqvExpression {
 public:
  explicit TqvBooleanLiteral(bool value) : FValue(value) {}
  bool Value() const { return FValue; }
  std::string AsString() const override;
  std::string_view AsStringRef(std::string& buffer) const override;
  double AsFloat() const override { return FValue ? 1 : 0; }
  int32_t AsInteger() const override { return FValue ? 1 : 0; }
  bool AsBoolean() const override { return FValue; }
  TqvExprType ExprType() const override { return etBoolean; }

 private:
  bool FValue;
};

// NOT, unary + and - over one operand. Records the operand's type when
// built; its own type follows from the operator typing table and raises
// "Operator <op> incompatible with <type>" when the pair is not in it.
class TqvUnaryOp final : public TqvExpression {
 public:
  TqvUnaryOp(TqvOperator op, TqvExpressionPtr operand);
  TqvOperator Operator() const { return FOperator; }
  const TqvExpression& Operand() const { return *FOperand; }
  double AsFloat() const override;
  int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TqvExprType ExprType() const override;

 private:
  TqvExpressionPtr FOperand;
  TqvExprType FOperandType;
  TqvOperator FOperator;
};

// The arithmetic and logical operators of two operands (opMult to opXor).
// Integer arithmetic is 32-bit and wraps around; AND and OR read as Boolean
// do not evaluate the right operand when the left one decides.
class TqvBinaryOp final : public TqvExpression {
 public:
  TqvBinaryOp(TqvOperator op, TqvExpressionPtr left, TqvExpressionPtr right);
  TqvOperator Operator() const { return FOperator; }
  const TqvExpression& Left() const { return *FLeft; }
  const TqvExpression& Right() const { return *FRight; }
  TqvExprType OperandType() const { return FOperandType; }
  std::string AsString() const override;
  double AsFloat() const override;
  int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TqvExprType ExprType() const override;

 private:
  TqvExpressionPtr FLeft, FRight;
  TqvOperator FOperator;
  TqvExprType FOperandType;
};

// The six comparisons; always Boolean. Compares by the lesser of the two
// operands' types at each evaluation: text byte by byte (unsigned), reals,
// signed integers, Booleans (only = and <>).
class TqvRelationalOp final : public TqvExpression {
 public:
  TqvRelationalOp(TqvOperator op, TqvExpressionPtr left, TqvExpressionPtr right);
  TqvOperator Operator() const { return FOperator; }
  const TqvExpression& Left() const { return *FLeft; }
  const TqvExpression& Right() const { return *FRight; }
  std::string AsString() const override;
  std::string_view AsStringRef(std::string& buffer) const override;
  double AsFloat() const override { return AsBoolean() ? 1 : 0; }
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  bool AsBoolean() const override;
  TqvExprType ExprType() const override { return etBoolean; }

 private:
  TqvExpressionPtr FLeft, FRight;
  TqvOperator FOperator;
};

// A built-in function over an argument list (none when the name was written
// without parentheses). Arguments are checked when the value is asked.
class TqvFunction : public TqvExpression {
 public:
  explicit TqvFunction(TqvParameterListPtr parameters) : FParameters(std::move(parameters)) {}
  int ParameterCount() const { return FParameters ? FParameters->Count() : 0; }
  TqvExpression* Param(int i) const { return FParameters ? FParameters->Param(i) : nullptr; }
  const TqvParameterList* Parameters() const { return FParameters.get(); }

 private:
  TqvParameterListPtr FParameters;
};

// STRING(x), FLOAT(x), INTEGER(x), BOOLEAN(x): x read through the accessors
// of the target type, without converting the value; further arguments are
// ignored. Without an argument every value accessor raises
// "Invalid parameter to <name>".
class TqvTypeCast final : public TqvFunction {
 public:
  TqvTypeCast(TqvParameterListPtr parameters, TqvExprType targetType)
      : TqvFunction(std::move(parameters)), FTargetType(targetType) {}
  TqvExprType TargetType() const { return FTargetType; }
  std::string AsString() const override;
  std::string_view AsStringRef(std::string& buffer) const override;
  double AsFloat() const override;
  int32_t AsInteger() const override;
  bool AsBoolean() const override;
  TqvExprType ExprType() const override { return FTargetType; }

 private:
  const TqvExpression& Argument() const;
  TqvExprType FTargetType;
};

enum class TqvMathFunction : uint8_t { Trunc, Round, Abs, ArcTan, Cos, Exp, Frac, Int, Ln, Pi, Sin, Sqr, Sqrt, Power };

// TRUNC and ROUND (integer; ROUND halves to even), ABS, ARCTAN, COS, EXP,
// FRAC, INT, LN, PI, SIN, SQR, SQRT, POWER (real).
class TqvMathExpression final : public TqvFunction {
 public:
  TqvMathExpression(TqvParameterListPtr parameters, TqvMathFunction function)
      : TqvFunction(std::move(parameters)), FFunction(function) {}
  TqvMathFunction Function() const { return FFunction; }
  double AsFloat() const override;
  int32_t AsInteger() const override;
  TqvExprType ExprType() const override;

 private:
  TqvMathFunction FFunction;
};

enum class TqvStringFunction : uint8_t { Upper, Lower, Copy, Pos, Length };

// UPPER, LOWER, COPY (text); POS, LENGTH (integer). Positions and lengths
// count bytes of the ANSI text; UPPER and LOWER change ASCII letters only,
// never the second byte of a two-byte character.
class TqvStringExpression final : public TqvFunction {
 public:
  TqvStringExpression(TqvParameterListPtr parameters, TqvStringFunction function)
      : TqvFunction(std::move(parameters)), FFunction(function) {}
  TqvStringFunction Function() const { return FFunction; }
  std::string AsString() const override;
  int32_t AsInteger() const override;
  TqvExprType ExprType() const override;

 private:
  TqvStringFunction FFunction;
};

// IF(condition, then, else): needs exactly three arguments and a Boolean
// condition ("Invalid parameters to If"); answers every accessor, its type
// included, from the branch the condition chooses, never evaluating the
// other one.
class TqvConditional final : public TqvFunction {
 public:
  explicit TqvConditional(TqvParameterListPtr parameters) : TqvFunction(std::move(parameters)) {}
  const TqvExpression& Resolve() const override;
  std::string AsString() const override { return Resolve().AsString(); }
  std::string_view AsStringRef(std::string& buffer) const override { return Resolve().AsStringRef(buffer); }
  double AsFloat() const override { return Resolve().AsFloat(); }
  int32_t AsInteger() const override { return Resolve().AsInteger(); }
  bool AsBoolean() const override { return Resolve().AsBoolean(); }
  TqvExprType ExprType() const override { return Resolve().ExprType(); }
};

// The caller's resolver for names that are not built in, called as the
// parser reaches each one with the name in upper case and its argument list
// (null when the name had no parentheses; F() gives one empty entry). The
// list is handed over: the function keeps or frees it, and it is freed on
// every path, failures included. It returns the node standing for the name
// (which joins the tree), or null for a name it does not know, which the
// parser reports as "Unknown Identifier <NAME>". Errors it raises leave
// CreateExpression unchanged.
using TqvIdentifierFunction =
    std::function<TqvExpressionPtr(const std::string& identifier, TqvParameterListPtr parameters)>;

// Parses `text` (ANSI) into a new tree owned by the caller; null when the
// text holds no expression (empty, blanks only, or "()"). Without an
// identifier function every name that is not built in is unknown.
TqvExpressionPtr CreateExpression(std::string_view text, const TqvIdentifierFunction& identifierFunction = nullptr);

// Nesting beyond this many parser levels is refused with
// "Expression too deeply nested", so no input can exhaust the stack.
inline constexpr int kMaxExpressionDepth = 1000;

// For identifier functions: raises EqvError (not EExpression)
// "<name> 函数只能是<expected>个参数，但现在是 <actual>" when the number of
// arguments (0 without a list) differs from `expected`.
void CheckParamCount(std::string_view name, int expected, const TqvParameterList* parameters);

// The root's value as a variant of its type: String, Float, Integer or
// Boolean.
TqvVariant ExpressionValue(const TqvExpression& expression);

// A literal node for a variant: text, real, integer (EConvertError when it
// does not fit 32 bits), Boolean; a date-time as its text ("yyyy-mm-dd
// hh:nn:ss", the date alone at midnight); null and unassigned as the empty
// text.
TqvExpressionPtr CreateLiteral(const TqvVariant& value);
