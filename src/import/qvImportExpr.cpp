// The evaluator of the `${...}` field expressions of an import run.
#include <algorithm>
#include <cmath>

#include "qvCodePage.h"
#include "qvDateTime.h"
#include "qvExcel.h"
#include "qvExcelIO.h"
#include "qvFormat.h"
#include "qvUtils.h"

namespace {

// The current date and time twelve calendar months ahead; a day past the
// month's end becomes its last day.
TDateTime NextYearNow() {
  TDateTime now = Now();
  TqvDateParts p = DecodeDateTime(now);
  TDateTime date;
  int day = p.Day;
  while (!TryEncodeDate(p.Year + 1, p.Month, day, date)) --day;
  return date + (now - std::floor(now));
}

bool IsAllZeros(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; });
}

}  // namespace

// ============================================================== TqvImportExpr

// An identifier of a kept tree: the name and its argument nodes as parsed,
// and the node the resolver made of them for the current line. It answers
// as that node; the nodes above it took its type when the tree was built,
// and the resolver gives one name the same type on every line.
class TqvImportExpr::TName final : public TqvExpression {
 public:
  TName(std::string name, TqvParameterListPtr parameters, TqvExpressionPtr value)
      : Name(std::move(name)), Parameters(std::move(parameters)), FValue(std::move(value)), FType(FValue->ExprType()) {}

  const std::string Name;
  const TqvParameterListPtr Parameters;

  void SetValue(TqvExpressionPtr value) {
    if (value->ExprType() != FType)
      throw EAssertionFailed("TqvImportExpr: the type of " + Name + " changed from one line to the next");
    FValue = std::move(value);
  }

  std::string AsString() const override { return FValue->AsString(); }
  double AsFloat() const override { return FValue->AsFloat(); }
  int32_t AsInteger() const override { return FValue->AsInteger(); }
  bool AsBoolean() const override { return FValue->AsBoolean(); }
  TqvExprType ExprType() const override { return FValue->ExprType(); }
  std::string_view AsStringRef(std::string& buffer) const override { return FValue->AsStringRef(buffer); }
  const TqvExpression& Resolve() const override { return FValue->Resolve(); }

 private:
  TqvExpressionPtr FValue;
  TqvExprType FType;
};

struct TqvImportExpr::TParsed {
  TqvExpressionPtr Tree;  // null for an expression without content
  // The identifiers in the order the parser resolved them: an identifier's
  // arguments come before it, so they are resolved first on every line.
  std::vector<TName*> Names;
};

namespace {

// Whether a tree can be kept and evaluated again with new identifier
// values. An operator fixes its operands' types when it is built; an IF
// directly below one may take another branch, of another type, on the next
// line, and such trees are parsed anew for each line. (The arguments of
// the import's own identifiers are checked as the parser hands them over.)
bool CanKeep(const TqvExpression& node) {
  auto fixed = [](const TqvExpression& operand) {
    return !dynamic_cast<const TqvConditional*>(&operand) && CanKeep(operand);
  };
  if (auto* unary = dynamic_cast<const TqvUnaryOp*>(&node)) return fixed(unary->Operand());
  if (auto* binary = dynamic_cast<const TqvBinaryOp*>(&node)) return fixed(binary->Left()) && fixed(binary->Right());
  if (auto* relational = dynamic_cast<const TqvRelationalOp*>(&node))
    return fixed(relational->Left()) && fixed(relational->Right());
  if (auto* function = dynamic_cast<const TqvFunction*>(&node)) {
    for (int i = 0; i < function->ParameterCount(); ++i)
      if (function->Param(i) && !CanKeep(*function->Param(i))) return false;
  }
  return true;
}

constexpr size_t kMaxKeptExpressions = 1024;

}  // namespace

TqvImportExpr::TqvImportExpr() = default;
TqvImportExpr::~TqvImportExpr() = default;

TqvImportExpr::TParsed* TqvImportExpr::Parsed(const std::string& expression, TqvExpressionPtr& fresh) {
  // The target type decides the types Target and Source answer with.
  std::string key = expression;
  key += '\0';
  key += static_cast<char>(FieldType);
  if (auto found = FParsed.find(key); found != FParsed.end()) {
    TParsed& parsed = *found->second;
    for (TName* name : parsed.Names) name->SetValue(ResolveName(name->Name, name->Parameters.get()));
    return &parsed;
  }
  auto parsed = std::make_unique<TParsed>();
  bool keep = true;
  parsed->Tree = CreateExpression(expression, [&](const std::string& name, TqvParameterListPtr parameters) {
    TqvExpressionPtr value = ResolveName(name, parameters.get());
    // Arguments holding an IF under an operator (see CanKeep).
    if (parameters)
      for (int i = 0; i < parameters->Count(); ++i)
        if (parameters->Param(i) && !CanKeep(*parameters->Param(i))) keep = false;
    auto node = std::make_unique<TName>(name, std::move(parameters), std::move(value));
    parsed->Names.push_back(node.get());
    return TqvExpressionPtr(std::move(node));
  });
  if (!keep || (parsed->Tree && !CanKeep(*parsed->Tree))) {
    fresh = std::move(parsed->Tree);
    return nullptr;
  }
  // Profiles hold a bounded number of texts; a caller evaluating texts
  // without end must not grow the store without end.
  if (FParsed.size() >= kMaxKeptExpressions) FParsed.clear();
  return FParsed.emplace(std::move(key), std::move(parsed)).first->second.get();
}

void TqvImportExpr::Evaluate(const std::string& expression, TqvVariant& value) {
  Expression = expression;
  TqvExpressionPtr fresh;
  const TParsed* parsed = Parsed(expression, fresh);
  const TqvExpression* tree = parsed ? parsed->Tree.get() : fresh.get();
  if (!tree) return;
  switch (tree->ExprType()) {
    case etString: value = TqvVariant(tree->AsString()); break;
    case etFloat: value = TqvVariant(tree->AsFloat()); break;
    case etInteger: value = TqvVariant(tree->AsInteger()); break;
    case etBoolean: value = TqvVariant(tree->AsBoolean()); break;
    default: throw EImportError("TqvImportExpr.Evaluate 错"_ansi);
  }
}

TqvExpressionPtr TqvImportExpr::ResolveIdentifier(const std::string& name, TqvParameterListPtr parameters) {
  return ResolveName(name, parameters.get());
}

TqvExpressionPtr TqvImportExpr::ResolveName(const std::string& name, const TqvParameterList* parameters) {
  try {
    return Resolve(name, parameters);
  } catch (const std::exception& e) {
    std::string message = Format("表达式“%s”计算出错，不能处理符号“%s”"_ansi, Expression, name);
    std::string inner = ExceptionMessage(e);
    if (!inner.empty()) message += "，因为"_ansi + inner;
    else if (parameters) message += "，也可能是因为该符号不支持参数"_ansi;
    throw EImportError(message);
  }
}

TqvExpressionPtr TqvImportExpr::Resolve(const std::string& name, const TqvParameterList* parameters) {
  auto is = [&](const char* n) { return SameAnsiText(name, n); };
  if (is("Target")) {
    CheckParamCount(name, 1, parameters);
    return ReadTarget(name, parameters->AsString(0));
  }
  if (is("Source")) {
    CheckParamCount(name, 1, parameters);
    return ReadSource(name, parameters->AsString(0));
  }
  if (is("AutoInc")) {
    CheckParamCount("AutoInc", 1, parameters);
    int width = parameters->AsInteger(0);
    return std::make_unique<TqvStringLiteral>(NextCounter(TableName, width));
  }
  if (is("AutoIncWithPrefix")) {
    CheckParamCount("AutoIncWithPrefix", 2, parameters);
    int width = parameters->AsInteger(0);
    std::string prefix = parameters->AsString(1);
    // A prefix of zeros only is no prefix: it continues the plain counter.
    if (IsAllZeros(prefix)) prefix.clear();
    return std::make_unique<TqvStringLiteral>(prefix + NextCounter(TableName + prefix, width));
  }
  if (is("GetPY")) {
    CheckParamCount("GetPY", 1, parameters);
    return std::make_unique<TqvStringLiteral>(PinyinAbbreviation(parameters->AsString(0), 0));
  }
  if (is("BoolToStr")) {
    CheckParamCount("BoolToDBStr", 1, parameters);
    return std::make_unique<TqvStringLiteral>(parameters->AsBoolean(0) ? "T" : "F");
  }
  if (is("Now")) return std::make_unique<TqvStringLiteral>(DateTimeToStr(Now()));
  if (is("NextYear")) return std::make_unique<TqvStringLiteral>(DateTimeToStr(NextYearNow()));
  if (is("Date")) return std::make_unique<TqvStringLiteral>(DateTimeToStr(Date()));
  if (is("Time")) return std::make_unique<TqvStringLiteral>(TimeToStr(Now()));
  throw EImportError(Format("不支持“%s”函数"_ansi, name));
}

namespace {
enum class TReadKind { Text, Integer, Boolean, Float, None };

TReadKind ReadKindOf(TFieldType type) {
  switch (type) {
    case ftString:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftWideString: return TReadKind::Text;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return TReadKind::Integer;
    case ftBoolean: return TReadKind::Boolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD: return TReadKind::Float;
    default: return TReadKind::None;
  }
}

[[noreturn]] void UnsupportedFieldType(const std::string& function, TFieldType type) {
  throw EImportError(function + Format(" 中不支持 %s 类型表达式字段"_ansi, FieldTypeName(type)));
}

}  // namespace

TqvExpressionPtr TqvImportExpr::ReadTarget(const std::string& name, const std::string& fieldName) {
  const TqvField* field = DataSet ? DataSet->FindField(fieldName) : nullptr;
  if (!field) throw EImportError(Format("找不到字段“%s”"_ansi, fieldName));
  switch (ReadKindOf(FieldType)) {
    case TReadKind::Text: return std::make_unique<TqvStringLiteral>(field->AsString());
    case TReadKind::Integer: return CreateLiteral(TqvVariant(static_cast<long long>(field->AsInteger())));
    case TReadKind::Boolean: return std::make_unique<TqvBooleanLiteral>(field->AsBoolean());
    case TReadKind::Float: return std::make_unique<TqvFloatLiteral>(field->AsFloat());
    case TReadKind::None: break;
  }
  UnsupportedFieldType(name, FieldType);
}

TqvExpressionPtr TqvImportExpr::ReadSource(const std::string& name, const std::string& column) {
  TReadKind kind = ReadKindOf(FieldType);
  if (kind == TReadKind::None) UnsupportedFieldType(name, FieldType);
  if (!Sheet) throw EImportError(Format("字段“%s”不存在"_ansi, column));
  switch (kind) {
    case TReadKind::Text: return std::make_unique<TqvStringLiteral>(Sheet->GetString(column));
    case TReadKind::Integer: return CreateLiteral(TqvVariant(static_cast<long long>(Sheet->GetInteger(column))));
    case TReadKind::Boolean: return std::make_unique<TqvBooleanLiteral>(Sheet->GetBoolean(column));
    default: return std::make_unique<TqvFloatLiteral>(Sheet->GetFloat(column));
  }
}

std::string TqvImportExpr::NextCounter(const std::string& key, int width) {
  int64_t n = FCounters.GetInteger(key) + 1;
  FCounters.PutInteger(key, n);
  std::string digits = std::to_string(static_cast<unsigned long long>(n));
  // At least `width` digits, zeros in front (as "%0.*u" gives them).
  if (width > 0 && digits.size() < static_cast<size_t>(width))
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return digits;
}
