#include "qvValidationRules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <unordered_map>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvExcel.h"
#include "qvExpressions.h"
#include "qvFormat.h"
#include "qvMQDB.h"
#include "qvUtils.h"

namespace {

// One column of the sheet under check, read on the current line through
// the sheet's own typed accessor, so the text a check sees is the text the
// import writes. The column is looked up on the first read, so a missing
// column fails exactly where reading it by name would ("字段“%s”不存在"), and
// a sheet without data lines never asks for it. A line's value is read
// once: reading the column again on the same line gives the same view.
class TqvColumn {
 public:
  explicit TqvColumn(std::string name) : FName(std::move(name)) {}
  TqvColumn(TqvColumn&& other) noexcept : FName(std::move(other.FName)), FColumn(other.FColumn) {}
  TqvColumn(const TqvColumn&) = delete;
  TqvColumn& operator=(const TqvColumn&) = delete;
  const std::string& Name() const { return FName; }
  // Valid while the line stays current.
  const TqvCellValue& Cell(const TqvExcelSheet& sheet) {
    const int row = sheet.Row();
    if (row == FRow) return FValue;
    if (FColumn < 0) FColumn = sheet.ColumnOf(FName);
    FValue = sheet.CellValue(FColumn, FBuffer);
    FRow = row;
    return FValue;
  }
  std::string_view Read(const TqvExcelSheet& sheet) { return Cell(sheet).Text; }
  // Whether the current line's cell holds a number: whatever its text
  // looks like (1E15, 5E-5), it is one.
  bool IsNumberCell(const TqvExcelSheet& sheet) {
    if (FColumn < 0) FColumn = sheet.ColumnOf(FName);
    double number;
    return sheet.CellKind(FColumn, number) == TqvValueKind::Number;
  }

 private:
  std::string FName;
  int FColumn = -1;
  int FRow = -1;
  TqvCellValue FValue;
  TqvExcelSheet::TextBuffer FBuffer;
};

// The control characters and the space.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Whether a text is a number for the checks: a plain number (thousands
// separators allowed), or a text the run-time's float conversion reads as a
// whole, exponent forms ("1.5E3", "2e-4") included. A text that begins with
// a blank is no number, although that conversion would skip the blanks, and
// neither is a value beyond the range of a double.
bool ReadsAsNumber(std::string_view text) {
  double v;
  return IsNumeric(text) || (!text.empty() && !IsBlankChar(text.front()) && TryStrToFloat(text, v) && std::isfinite(v));
}

std::vector<TqvColumn> Columns(const std::string& fieldList) {
  std::vector<TqvColumn> columns;
  for (std::string& name : FieldListItems(fieldList)) columns.emplace_back(std::move(name));
  return columns;
}

// The columns of a rule by name as the profile writes it, each made once.
class TqvColumnSet {
 public:
  TqvColumn& Get(const std::string& name) {
    for (const auto& column : FColumns)
      if (column->Name() == name) return *column;
    return *FColumns.emplace_back(std::make_unique<TqvColumn>(name));
  }
  // The columns of a field list, in list order.
  std::vector<TqvColumn*> List(const std::string& fieldList) {
    std::vector<TqvColumn*> columns;
    for (const std::string& name : FieldListItems(fieldList)) columns.push_back(&Get(name));
    return columns;
  }

 private:
  std::vector<std::unique_ptr<TqvColumn>> FColumns;
};

// A text that goes into a format text as it stands.
std::string EscapeFormat(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// ---- UniqueValidation: the combined values of the unique fields must not
// repeat; the not-null fields must not be empty.
void CheckUnique(TqvProfileValidation& validation, TqvExcelSheet& sheet, TqvValidationRun& run) {
  auto& rule = static_cast<TqvProfileUniqueValidation&>(validation);
  // A column in both lists is read once per line.
  TqvColumnSet columnSet;
  std::vector<TqvColumn*> unique = columnSet.List(rule.UniqueFieldList());
  std::vector<TqvColumn*> notNull = columnSet.List(rule.NotNullFieldList());
  const std::string errorField = unique.empty() ? std::string() : unique.front()->Name();
  const std::string sheetName = sheet.GetName();
  TqvLineMap lines(sheet.RecordCount());
  std::string key;
  sheet.First();
  run.BeginProgress(sheet.RecordCount());
  for (; !sheet.Eof(); sheet.Next()) {
    const int line = sheet.LineNo();
    for (TqvColumn* column : notNull)
      if (column->Read(sheet).empty()) run.AddEmptyError(sheetName, line, column->Name());
    // Joined without a separator: AB + C is the key of A + BC as well.
    key.clear();
    for (TqvColumn* column : unique) key += column->Read(sheet);
    if (int first = lines.FindOrPut(key, line); first != 0)
      run.AddError(sheetName, line, first, rule.Desc(), errorField, rule.DeleteDuplicateRec());
    run.StepProgress();
  }
}

// ---- UnionUniqueValidation: the values of FieldName must not occur in the
// listed columns, and each listed column's values must come in one
// unbroken run of lines.
void CheckUnionUnique(TqvProfileValidation& validation, TqvExcelSheet& sheet, TqvValidationRun& run) {
  auto& rule = static_cast<TqvProfileUnionUniqueValidation&>(validation);
  // "“类别”的值“饮料”已在第2行出现，相同的值应排在一起"
  static const std::string kValueOf = "”的值“"_ansi;
  static const std::string kRunFormat = "”已在第%d行出现，相同的值应排在一起"_ansi;
  // The check is three passes over the lines: (1) every listed value with
  // its last line (its first, for Unique columns); (2) FieldName values
  // found among them; (3) for each listed column, a value that comes back
  // after another one. Pass 3 needs only its own column's lines, so it runs
  // beside pass 1, reading each listed cell once; what it finds is
  // recorded after pass 2, in the order the three passes would record it.
  struct Listed {
    explicit Listed(const TqvProfileUnionUniqueValidationField& field, int lines)
        : Column(field.Source()),
          Unique(field.Unique()),
          RunFormat("“"_ansi + EscapeFormat(field.Source()) + kValueOf),  // the name is text, never format codes
          Runs(lines) {}
    TqvColumn Column;
    bool Unique;
    std::string RunFormat;  // up to the value
    TqvLineMap Runs;
    bool Remembering = false;
    std::string Remembered;
    struct Return {
      int Line, Related;
      std::string Value;
    };
    std::vector<Return> Returns;
  };
  std::vector<std::unique_ptr<Listed>> listed;
  for (int i = 0; i < rule.FieldCount(); ++i)
    listed.push_back(std::make_unique<Listed>(*rule.Fields(i), sheet.RecordCount()));
  TqvColumn fieldColumn(rule.FieldName());
  const std::string sheetName = sheet.GetName();
  TqvLineMap lines(sheet.RecordCount());
  run.BeginProgress(sheet.RecordCount() * (static_cast<int>(listed.size()) + 2));

  for (sheet.First(); !sheet.Eof(); sheet.Next()) {
    const int line = sheet.LineNo();
    for (auto& l : listed) {
      std::string_view value = l->Column.Read(sheet);
      if (value.empty()) continue;
      if (l->Unique) lines.FindOrPut(value, line);
      else lines.Put(value, line);
      if (!(l->Remembering && value == l->Remembered)) {
        if (int related = l->Runs.FindOrPut(value, line); related != 0)
          l->Returns.push_back({line, related, std::string(value)});
        l->Remembered = value;
        l->Remembering = true;
      }
    }
    for (size_t step = 0; step <= listed.size(); ++step) run.StepProgress();  // passes 1 and 3
  }
  for (sheet.First(); !sheet.Eof(); sheet.Next()) {
    std::string_view value = fieldColumn.Read(sheet);
    if (!value.empty())
      if (int related = lines.Find(value); related > 0)
        run.AddError(sheetName, sheet.LineNo(), related, rule.Desc(), rule.FieldName(), rule.DeleteDuplicateRec());
    run.StepProgress();
  }
  for (auto& l : listed)
    for (const auto& r : l->Returns)
      run.AddError(sheetName, r.Line, r.Related, l->RunFormat + EscapeFormat(r.Value) + kRunFormat, l->Column.Name(),
                   false);
}

// ---- ExpressionValidation: each Boolean formula that is TRUE on a line
// records its Desc for that line.
//
// A formula's names stand for the current line's values. Rather than parse
// every formula anew for every line, a formula is parsed once into a tree
// whose column nodes read the current line when evaluated, and whose
// IsNotNumber nodes are recomputed at the start of each line, in the order
// the parser met them, just as a parse would compute them. The answers and
// the failures are those of parsing per line: node types do not depend on
// the line (a column is always text, IsNotNumber always Boolean), and the
// identifier function's failures are wrapped the same way. A formula with
// IF is the exception: the branch it takes, and so the type operators
// around it record while the tree is built, may change from line to line,
// so such a formula is parsed per line with the line's values as literals.

// The current line's value of a column, as text.
class TqvColumnNode final : public TqvExpression {
 public:
  TqvColumnNode(TqvColumn& column, const TqvExcelSheet& sheet) : FColumn(column), FSheet(sheet) {}
  bool IsNumberCell() const { return FColumn.IsNumberCell(FSheet); }
  std::string AsString() const override { return std::string(FColumn.Read(FSheet)); }
  std::string_view AsStringRef(std::string&) const override { return FColumn.Read(FSheet); }
  TqvExprType ExprType() const override { return etString; }

 private:
  TqvColumn& FColumn;
  const TqvExcelSheet& FSheet;
};

// IsNotNumber(x) on the current line: a Boolean computed before the line's
// evaluation (see above), answering as a Boolean literal would.
class TqvIsNotNumberNode final : public TqvExpression {
 public:
  TqvIsNotNumberNode(TqvParameterListPtr parameters, bool value) : FParameters(std::move(parameters)), FValue(value) {}
  const TqvExpression* Argument() const { return FParameters->Param(0); }
  void Compute() {
    auto* column = dynamic_cast<const TqvColumnNode*>(Argument());
    FValue = !(column && column->IsNumberCell()) && !ReadsAsNumber(FParameters->AsString(0));
  }
  std::string AsString() const override { return TqvBooleanLiteral(FValue).AsString(); }
  std::string_view AsStringRef(std::string& buffer) const override {
    return TqvBooleanLiteral(FValue).AsStringRef(buffer);
  }
  double AsFloat() const override { return FValue ? 1 : 0; }
  int32_t AsInteger() const override { return FValue ? 1 : 0; }
  bool AsBoolean() const override { return FValue; }
  TqvExprType ExprType() const override { return etBoolean; }

 private:
  TqvParameterListPtr FParameters;
  bool FValue;
};

// Whether a tree's value and types depend only on the line's values as its
// nodes read them: no IF anywhere, and only nodes this check knows.
bool IsLineIndependent(const TqvExpression* node) {
  if (!node) return true;
  if (dynamic_cast<const TqvConditional*>(node)) return false;
  if (auto* f = dynamic_cast<const TqvFunction*>(node)) {
    for (int i = 0; i < f->ParameterCount(); ++i)
      if (!IsLineIndependent(f->Param(i))) return false;
    return true;
  }
  if (auto* u = dynamic_cast<const TqvUnaryOp*>(node)) return IsLineIndependent(&u->Operand());
  if (auto* b = dynamic_cast<const TqvBinaryOp*>(node))
    return IsLineIndependent(&b->Left()) && IsLineIndependent(&b->Right());
  if (auto* r = dynamic_cast<const TqvRelationalOp*>(node))
    return IsLineIndependent(&r->Left()) && IsLineIndependent(&r->Right());
  if (auto* n = dynamic_cast<const TqvIsNotNumberNode*>(node)) return IsLineIndependent(n->Argument());
  return dynamic_cast<const TqvColumnNode*>(node) || dynamic_cast<const TqvStringLiteral*>(node) ||
         dynamic_cast<const TqvFloatLiteral*>(node) || dynamic_cast<const TqvIntegerLiteral*>(node) ||
         dynamic_cast<const TqvBooleanLiteral*>(node);
}

class TqvExpressionCheck {
 public:
  TqvExpressionCheck(TqvProfileExpressionValidation& rule, TqvExcelSheet& sheet, TqvValidationRun& run)
      : FRule(rule), FSheet(sheet), FRun(run), FSheetName(sheet.GetName()) {
    FIdentify = [this](const std::string& name, TqvParameterListPtr parameters) {
      return Identify(name, std::move(parameters));
    };
  }

  void Run() {
    std::vector<TqvFormula> formulas;
    if (!FRule.ErrorExpression().empty()) formulas.emplace_back(&FRule.ErrorExpression(), &FRule.Desc());
    for (int i = 0; i < FRule.ItemCount(); ++i) {
      const TqvProfileExpressionValidationItem& item = *FRule.Items(i);
      if (!item.ErrorExpression().empty()) formulas.emplace_back(&item.ErrorExpression(), &item.Desc());
    }
    FSheet.First();
    FRun.BeginProgress(FSheet.RecordCount());
    for (; !FSheet.Eof(); FSheet.Next()) {
      for (TqvFormula& formula : formulas) Evaluate(formula);
      FRun.StepProgress();
    }
  }

 private:
  struct TqvFormula {
    TqvFormula(const std::string* text, const std::string* desc) : Text(text), Desc(desc) {}
    const std::string* Text;
    const std::string* Desc;
    bool Parsed = false;
    bool PerLine = false;                                                   // has IF: parsed per line with literals
    TqvExpressionPtr Root;                                                  // parsed once (null for a blank formula)
    std::vector<std::pair<TqvIsNotNumberNode*, std::string>> IsNotNumbers;  // in parse order, with their names
  };

  void Evaluate(TqvFormula& formula) {
    FFormula = formula.Text;
    TqvExpressionPtr perLine;
    const TqvExpression* root;
    if (!formula.Parsed) {
      FLive = true;
      FIsNotNumbers = &formula.IsNotNumbers;
      formula.Root = CreateExpression(*formula.Text, FIdentify);
      formula.Parsed = true;
      if (!IsLineIndependent(formula.Root.get())) {
        formula.PerLine = true;
        formula.Root.reset();
        formula.IsNotNumbers.clear();
      }
    } else if (!formula.PerLine) {
      for (auto& [node, name] : formula.IsNotNumbers) {
        try {
          node->Compute();
        } catch (const std::exception& e) {
          RaiseIdentifierError(name, ExceptionMessage(e), true);
        }
      }
    }
    if (formula.PerLine) {
      FLive = false;
      perLine = CreateExpression(*formula.Text, FIdentify);
      root = perLine.get();
    } else {
      root = formula.Root.get();
    }
    if (!root) return;  // a blank formula counts as FALSE
    if (root->ExprType() != etBoolean) {
      static const std::string kNotBoolean = "“%s”不是布尔表达式"_ansi;
      throw EqvError(Format(kNotBoolean, *formula.Text));
    }
    if (root->AsBoolean())
      FRun.AddError(FSheetName, FSheet.LineNo(), 0, *formula.Desc, std::string(), FRule.DeleteDuplicateRec());
  }

  // Names in formulas: IsNotNumber(x), or a column of the current line.
  TqvExpressionPtr Identify(const std::string& name, TqvParameterListPtr parameters) {
    const bool hasList = parameters != nullptr;
    try {
      if (SameAnsiText(name, "IsNotNumber")) {
        CheckParamCount("IsNotNumber", 1, parameters.get());
        bool value = !ReadsAsNumber(parameters->AsString(0));
        if (!FLive) return std::make_unique<TqvBooleanLiteral>(value);
        auto node = std::make_unique<TqvIsNotNumberNode>(std::move(parameters), value);
        FIsNotNumbers->emplace_back(node.get(), name);
        return node;
      }
      if (!parameters || parameters->Count() == 0) {
        TqvColumn& column = Column(name);
        if (!FLive) return std::make_unique<TqvStringLiteral>(std::string(column.Read(FSheet)));
        column.Read(FSheet);  // a missing column fails here, while parsing
        return std::make_unique<TqvColumnNode>(column, FSheet);
      }
      static const std::string kUnsupported = "不支持“%s”函数"_ansi;
      throw EqvError(Format(kUnsupported, name));
    } catch (const std::exception& e) {
      RaiseIdentifierError(name, ExceptionMessage(e), hasList);
    }
  }

  [[noreturn]] void RaiseIdentifierError(const std::string& name, const std::string& inner, bool hasList) {
    static const std::string kFailed = "表达式“%s”计算出错，不能处理符号“%s”"_ansi;
    static const std::string kBecause = "，因为"_ansi;
    static const std::string kMaybeArguments = "，也可能是因为该符号不支持参数"_ansi;
    std::string message = Format(kFailed, *FFormula, name);
    if (inner.empty() && hasList) message += kMaybeArguments;
    else message += kBecause + inner;
    throw EqvError(message);
  }

  // The column a (upper-cased) name stands for; the same object for every
  // formula of the rule, so a line's value is read once.
  TqvColumn& Column(const std::string& name) {
    auto found = FColumns.find(name);
    if (found == FColumns.end()) found = FColumns.emplace(name, TqvColumn(name)).first;
    return found->second;
  }

  TqvProfileExpressionValidation& FRule;
  TqvExcelSheet& FSheet;
  TqvValidationRun& FRun;
  const std::string FSheetName;
  const std::string* FFormula = nullptr;
  bool FLive = false;
  std::vector<std::pair<TqvIsNotNumberNode*, std::string>>* FIsNotNumbers = nullptr;
  TqvIdentifierFunction FIdentify;
  std::unordered_map<std::string, TqvColumn> FColumns;  // by upper-cased name; nodes point into it
};

void CheckExpression(TqvProfileValidation& validation, TqvExcelSheet& sheet, TqvValidationRun& run) {
  TqvExpressionCheck(static_cast<TqvProfileExpressionValidation&>(validation), sheet, run).Run();
}

// ---- NumberValidation: the listed columns hold numbers or nothing.
void CheckNumber(TqvProfileValidation& validation, TqvExcelSheet& sheet, TqvValidationRun& run) {
  auto& rule = static_cast<TqvProfileNumberValidation&>(validation);
  static const std::string kNotNumber = "“%s”必须是数字"_ansi;
  std::vector<TqvColumn> columns = Columns(rule.NumberFieldList());
  const std::string sheetName = sheet.GetName();
  sheet.First();
  run.BeginProgress(sheet.RecordCount());
  for (; !sheet.Eof(); sheet.Next()) {
    for (TqvColumn& column : columns) {
      if (column.IsNumberCell(sheet)) continue;
      std::string_view value = column.Read(sheet);
      if (!value.empty() && !ReadsAsNumber(value))
        run.AddErrorFmt(sheetName, sheet.LineNo(), kNotNumber, {column.Name()}, column.Name(),
                        rule.DeleteDuplicateRec());
    }
    run.StepProgress();
  }
}

// ---- ExistsValidation: every value of FieldName exists in a column of
// another sheet, or in a database table.

// Calls `lookUp(line, value)` for every line whose FieldName value is not
// empty, stepping the progress once per line.
template <class LookUp>
void ForEachValue(TqvProfileExistsValidation& rule, TqvExcelSheet& sheet, TqvValidationRun& run, LookUp lookUp) {
  TqvColumn field(rule.FieldName());
  sheet.First();
  run.BeginProgress(sheet.RecordCount());
  for (; !sheet.Eof(); sheet.Next()) {
    std::string_view value = field.Read(sheet);
    if (!value.empty()) lookUp(sheet.LineNo(), value);
    run.StepProgress();
  }
}

// Sheet mode. The values of the lookup column are indexed once per run
// (when the first value is looked up) instead of scanning the lookup sheet
// for every line; the answers are the same.
void CheckExistsInSheet(TqvProfileExistsValidation& rule, TqvExcelSheet& sheet, TqvValidationRun& run) {
  // The lookup sheet comes from the data file the run has open; a rule
  // checked on its own (or pointed at another file) opens its own.
  std::unique_ptr<TqvExcelWorkBook> ownBook;
  TqvExcelWorkBook* book = run.WorkBook();
  if (!book || rule.ExcelFileName() != run.ExcelFileName()) {
    ownBook = std::make_unique<TqvExcelWorkBook>(rule.ExcelFileName());
    ownBook->Open();
    book = ownBook.get();
  }
  std::unique_ptr<TqvExcelSheet> lookup = book->GetSheet(rule.LookupSheetName());
  lookup->SetReadAhead(false);  // one column is read
  TqvColumn lookupColumn(rule.LookupColumnName());
  auto build = [&](TqvSheetValueIndex& index) {
    for (lookup->First(); !lookup->Eof(); lookup->Next()) {
      std::string_view value = lookupColumn.Read(*lookup);
      if (!value.empty()) index.Add(value);
    }
  };
  TqvSheetValueIndex ownIndex;
  const TqvSheetValueIndex* index = nullptr;

  const std::string sheetName = sheet.GetName();
  ForEachValue(rule, sheet, run, [&](int line, std::string_view value) {
    if (!index) {
      if (ownBook) {
        build(ownIndex);
        index = &ownIndex;
      } else {
        std::string key = lookup->GetName() + '\0';
        AppendAnsiUpperCase(key, rule.LookupColumnName());
        index = &run.LookupIndex(key, build);
      }
    }
    if (!index->Contains(value))
      run.AddErrorFmt(sheetName, line, rule.Desc(), {value}, rule.FieldName(), rule.DeleteDuplicateRec());
  });
}

// Database mode. The value is bound as a parameter, never written into the
// statement, and each distinct value is asked once.
void CheckExistsInDatabase(TqvProfileExistsValidation& rule, TqvExcelSheet& sheet, TqvValidationRun& run) {
  TqvDBConnectionPool* pool = run.ConnectionPool();
  if (!pool) {
    static const std::string kNoPool = "没有数据库连接，不能在数据库表“%s”中查找“%s”"_ansi;
    throw EAssertionFailed(Format(kNoPool, rule.LookupTableName(), rule.LookupFieldName()));
  }
  TqvDBConnectionAdapter* connection = pool->Lease(std::string(), true);
  std::unique_ptr<TqvDBQueryAdapter> query;
  struct Lease {
    TqvDBConnectionPool* Pool;
    TqvDBConnectionAdapter* Connection;
    std::unique_ptr<TqvDBQueryAdapter>& Query;
    ~Lease() {
      Query.reset();
      Pool->Release(Connection, false);
    }
  } lease{pool, connection, query};
  query = connection->CreateQuery();
  query->SetSQLFmt("select %s from %s where %s=:Value", rule.LookupFieldName(), rule.LookupTableName(),
                   rule.LookupFieldName());
  TqvLineMap answers;  // value -> 1 found, 2 missing
  const std::string sheetName = sheet.GetName();
  ForEachValue(rule, sheet, run, [&](int line, std::string_view value) {
    int answer = answers.Find(value);
    if (answer == 0) {
      query->Close();
      query->ParamByName("Value").SetValue(TqvVariant(std::string(value)));
      query->Open();
      answer = query->IsEmpty() ? 2 : 1;
      query->Close();
      answers.Put(value, answer);
    }
    if (answer == 2) run.AddErrorFmt(sheetName, line, rule.Desc(), {value}, std::string(), rule.DeleteDuplicateRec());
  });
}

void CheckExists(TqvProfileValidation& validation, TqvExcelSheet& sheet, TqvValidationRun& run) {
  auto& rule = static_cast<TqvProfileExistsValidation&>(validation);
  if (rule.LooksUpSheet()) CheckExistsInSheet(rule, sheet, run);
  else CheckExistsInDatabase(rule, sheet, run);
}

// ---- GroupUniqueValidation: a value of the listed columns belongs to one
// group only.
//
// The collected records (TqvProfileGroupUniqueRecord) are kept as numbers:
// each value and each group is folded once and numbered by its folded
// text, so equality without regard to case is equality of numbers, and the
// sort places records by the rank of their (value, group) pair.
void CheckGroupUnique(TqvProfileValidation& validation, TqvExcelSheet& sheet, TqvValidationRun& run) {
  auto& rule = static_cast<TqvProfileGroupUniqueValidation&>(validation);
  struct Record {
    uint32_t Pair;   // number of the (value, group) pair
    uint32_t Field;  // index in `columns`
    int Line;
  };
  // Folded texts by number: Put gives a new text the next number.
  struct Numbering {
    TqvLineMap Ids;
    std::vector<std::string> Texts;
    uint32_t Number(std::string_view folded) {
      int id = Ids.FindOrPut(folded, static_cast<int>(Texts.size()) + 1);
      if (id != 0) return static_cast<uint32_t>(id - 1);
      Texts.emplace_back(folded);
      return static_cast<uint32_t>(Texts.size() - 1);
    }
  };
  std::vector<TqvColumn> columns = Columns(rule.UnionFieldList());
  TqvColumn groupColumn(rule.GroupFieldName());
  const std::string sheetName = sheet.GetName();
  std::vector<Record> records;
  records.reserve(static_cast<size_t>(sheet.RecordCount()) * columns.size());
  Numbering values, groups, pairs;
  std::vector<std::pair<uint32_t, uint32_t>> pairParts;  // value and group of each pair
  std::string folded;
  sheet.First();
  run.BeginProgress(sheet.RecordCount());
  for (; !sheet.Eof(); sheet.Next()) {
    std::string_view group = groupColumn.Read(sheet);
    bool grouped = false;
    uint32_t groupId = 0;
    for (uint32_t f = 0; f < columns.size(); ++f) {
      std::string_view value = columns[f].Read(sheet);
      if (value.empty()) continue;
      if (!grouped) {
        folded.clear();
        AppendAnsiUpperCase(folded, group);
        groupId = groups.Number(folded);
        grouped = true;
      }
      folded.clear();
      AppendAnsiUpperCase(folded, value);
      uint32_t valueId = values.Number(folded);
      char pairKey[8];
      std::memcpy(pairKey, &valueId, 4);
      std::memcpy(pairKey + 4, &groupId, 4);
      uint32_t pair = pairs.Number(std::string_view(pairKey, 8));
      if (pair == pairParts.size()) pairParts.emplace_back(valueId, groupId);
      records.push_back({pair, f, sheet.LineNo()});
    }
    run.StepProgress();
  }
  if (records.size() < 2) return;

  // The pairs in ascending order of value followed by group, then the
  // records by their pair's rank, records of one rank in line order.
  std::vector<std::string> pairTexts(pairParts.size());
  for (size_t k = 0; k < pairParts.size(); ++k)
    pairTexts[k] = values.Texts[pairParts[k].first] + groups.Texts[pairParts[k].second];
  std::vector<uint32_t> pairOrder(pairParts.size());
  for (size_t k = 0; k < pairOrder.size(); ++k) pairOrder[k] = static_cast<uint32_t>(k);
  std::sort(pairOrder.begin(), pairOrder.end(), [&](uint32_t a, uint32_t b) { return pairTexts[a] < pairTexts[b]; });
  // Pairs whose texts are equal ("A" + "BC", "AB" + "C") share a rank, so
  // their records stay in line order among themselves.
  std::vector<uint32_t> rank(pairParts.size());
  uint32_t ranks = 0;
  for (size_t i = 0; i < pairOrder.size(); ++i) {
    if (i > 0 && pairTexts[pairOrder[i]] != pairTexts[pairOrder[i - 1]]) ++ranks;
    rank[pairOrder[i]] = ranks;
  }
  std::vector<size_t> next(static_cast<size_t>(ranks) + 1, 0);
  for (const Record& r : records) ++next[rank[r.Pair]];
  size_t at = 0;
  for (size_t& n : next) {
    size_t count = n;
    n = at;
    at += count;
  }
  std::vector<Record> sorted(records.size());
  for (const Record& r : records) sorted[next[rank[r.Pair]]++] = r;

  run.BeginProgress(static_cast<int>(records.size()) - 1);
  for (size_t i = 1; i < sorted.size(); ++i) {
    const Record& p = sorted[i - 1];
    const Record& q = sorted[i];
    if (pairParts[p.Pair].first == pairParts[q.Pair].first && pairParts[p.Pair].second != pairParts[q.Pair].second)
      run.AddError(sheetName, q.Line, p.Line, rule.Desc(), columns[q.Field].Name(), false);
    run.StepProgress();
  }
}

std::unordered_map<const TqvClassInfo*, TqvSheetCheck>& SheetChecks() {
  static std::unordered_map<const TqvClassInfo*, TqvSheetCheck> checks = {
      {&TqvProfileUniqueValidation::StaticClass(), CheckUnique},
      {&TqvProfileUnionUniqueValidation::StaticClass(), CheckUnionUnique},
      {&TqvProfileExpressionValidation::StaticClass(), CheckExpression},
      {&TqvProfileNumberValidation::StaticClass(), CheckNumber},
      {&TqvProfileExistsValidation::StaticClass(), CheckExists},
      {&TqvProfileGroupUniqueValidation::StaticClass(), CheckGroupUnique},
  };
  return checks;
}

}  // namespace

void SortGroupUniqueRecords(std::vector<TqvProfileGroupUniqueRecord>& records) {
  std::vector<std::string> keys(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    AppendAnsiUpperCase(keys[i], records[i].Value);
    AppendAnsiUpperCase(keys[i], records[i].Group);
  }
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<TqvProfileGroupUniqueRecord> sorted;
  sorted.reserve(records.size());
  for (size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

void RegisterSheetCheck(const TqvClassInfo& ruleClass, TqvSheetCheck check) { SheetChecks()[&ruleClass] = check; }

void ValidateSheet(TqvProfileValidation& rule, TqvExcelSheet& sheet, TqvValidationRun& run) {
  const auto& checks = SheetChecks();
  for (const TqvClassInfo* cls = &rule.ClassType(); cls; cls = cls->ClassParent()) {
    auto found = checks.find(cls);
    if (found != checks.end()) {
      // A rule reads a few of the columns: fetching every string of the
      // lines ahead would cost more than it saves.
      struct ReadAheadOff {
        TqvExcelSheet& Sheet;
        ~ReadAheadOff() { Sheet.SetReadAhead(true); }
      } readAhead{sheet};
      sheet.SetReadAhead(false);
      found->second(rule, sheet, run);
      return;
    }
  }
  static const std::string kNotImplemented = "%s.ValidateSheet 没有实现"_ansi;
  throw EqvError(Format(kNotImplemented, rule.ClassName()));
}
