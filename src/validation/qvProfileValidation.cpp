/*
 * Holds the records of validation errors, a hash map from text keys to line numbers, a run that
 * checks each rule of a profile against one workbook, and a wrapper that loads a profile once and
 * starts such runs. The error record publishes its fields through a property table for the XML
 * binding. A run opens the workbook and shares it with the rule code through its FWorkBook slot
 * and lookup indexes, filling its error list and driving a two-level progressor. The wrapper
 * builds the run on its first Execute, so Errors and CheckedFile follow an Execute.
 */
#include "qvProfileValidation.h"

#include <algorithm>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvExcel.h"
#include "qvValidationRules.h"

// ---- TqvProfileValidationError

QV_IMPLEMENT_CLASS(TqvProfileValidationError, TqvXMLElementObject)
QV_IMPLEMENT_CLASS(TqvProfileValidationErrorList, TqvObjectList)

const TqvPropertyTable& TqvProfileValidationError::StaticProperties() {
  using E = TqvProfileValidationError;
  // LineNo is an integer, published as a variant (the binding's types are
  // text, Boolean and variant).
  TqvPropertyInfo lineNo{"LineNo", TqvPropertyType::Variant,
                         [](const TqvXMLElementObject& o) { return TqvVariant(static_cast<const E&>(o).LineNo()); },
                         [](TqvXMLElementObject& o, const TqvVariant& v) {
                           // A variant that gives no integer falls back to the default 0 handed to
                           // VarToIntDef.
                           static_cast<E&>(o).SetLineNo(static_cast<int>(VarToIntDef(v, 0)));
                         }};
  // Built once on the first call; the parent's table comes first so inherited properties stay
  // reachable.
  static const TqvPropertyTable table(
      &TqvXMLElementObject::StaticProperties(),
      {QV_PUBLISH(E, TableName), std::move(lineNo), QV_PUBLISH(E, Error), QV_PUBLISH(E, ErrorField),
       QV_PUBLISH(E, RefLineNo), QV_PUBLISH(E, Checked), QV_PUBLISH(E, DeleteDuplicateRec)});
  return table;
}

void TqvProfileValidationError::SetRefLineNo(const TqvVariant& value) {
  // An empty value stores Null, which marks the error as having no reference line; anything else
  // is kept as an integer.
  if (value.IsEmptyValue()) FRefLineNo = TqvVariant::Null();
  else FRefLineNo = TqvVariant(VarToIntDef(value, 0));
}

// ---- TqvLineMap

uint64_t TqvLineMap::Hash(std::string_view key) { return std::hash<std::string_view>()(key); }

// Linear probing from the hash's low bits; the one-byte tag screens slots before the key text is
// compared. A zero tag is an empty slot and ends the search, which always comes since the table is
// kept at most half full. Returns an index into FEntries or kNone.
size_t TqvLineMap::Locate(std::string_view key, uint64_t hash) const {
  if (FTags.empty()) return kNone;
  const size_t mask = FTags.size() - 1;
  const uint8_t tag = Tag(hash);
  // The mask works because the slot count is 16 or a doubling of it, always a power of two.
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    uint8_t t = FTags[i];
    if (t == 0) return kNone;
    if (t == tag && KeyOf(FEntries[FSlots[i]]) == key) return FSlots[i];
  }
}

// Assumes the key is absent and a free slot exists; callers look it up and grow the table first.
void TqvLineMap::Insert(uint64_t hash, uint32_t entry) {
  const size_t mask = FTags.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (FTags[i] != 0) i = (i + 1) & mask;
  FTags[i] = Tag(hash);
  FSlots[i] = entry;
}

// Entry indexes do not change; only the slots pointing at them are laid out anew for the new mask.
void TqvLineMap::Rehash(size_t slotCount) {
  FTags.assign(slotCount, 0);
  FSlots.assign(slotCount, 0);
  for (size_t i = 0; i < FEntries.size(); ++i) Insert(Hash(KeyOf(FEntries[i])), static_cast<uint32_t>(i));
}

void TqvLineMap::Reserve(int expected) {
  // At most half the slots are in use, so probe runs stay short.
  const size_t count = static_cast<size_t>(expected > 0 ? expected : 0) + 1;
  // Example: expected 20 gives count 21, and slots go 16, 32, 64 until they reach at least 42.
  size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  FEntries.reserve(count);
  if (slots > FTags.size()) Rehash(slots);
}

// An existing key gets its line overwritten; a new one goes through FindOrPut.
void TqvLineMap::Put(std::string_view key, int line) {
  uint64_t hash = Hash(key);
  size_t found = Locate(key, hash);
  if (found != kNone) {
    FEntries[found].Line = line;
    return;
  }
  FindOrPut(key, line);
}

int TqvLineMap::FindOrPut(std::string_view key, int line) {
  uint64_t hash = Hash(key);
  size_t found = Locate(key, hash);
  if (found != kNone) return FEntries[found].Line;
  // Grows before the table would pass half full: with 16 slots the ninth entry needs 18 and
  // doubles it to 32.
  if (2 * (FEntries.size() + 1) > FTags.size()) Rehash(FTags.empty() ? 16 : 2 * FTags.size());
  // Key texts sit one after another in FKeys; an entry keeps its offset and length there.
  FEntries.push_back({static_cast<uint32_t>(FKeys.size()), static_cast<uint32_t>(key.size()), line});
  FKeys += key;
  Insert(hash, static_cast<uint32_t>(FEntries.size() - 1));
  // Returns 0 for a key just added, the stored line for one already present.
  return 0;
}

int TqvLineMap::Find(std::string_view key) const {
  size_t found = Locate(key, Hash(key));
  return found == kNone ? 0 : FEntries[found].Line;
}

void TqvLineMap::Clear() {
  FEntries.clear();
  FKeys.clear();
  // The slot count stays; zero tags make every slot empty, so the old FSlots values are never
  // read.
  std::fill(FTags.begin(), FTags.end(), 0);
}

// ---- TqvValidationRun

TqvValidationRun::TqvValidationRun(TqvProfileValidations& validations) : FValidations(validations) {}

TqvValidationRun::~TqvValidationRun() = default;

bool TqvValidationRun::IsChosen(const std::string& sheetName) const {
  // No chosen sheets means every sheet is checked; names compare with SameAnsiText.
  if (FSheetNames.empty()) return true;
  for (const std::string& name : FSheetNames)
    if (SameAnsiText(name, sheetName)) return true;
  return false;
}

namespace {

// Forgets the run's workbook and lookup indexes when the run ends, however
// it ends.
class TqvRunWorkBook {
 public:
  TqvRunWorkBook(TqvExcelWorkBook*& slot, std::unordered_map<std::string, std::unique_ptr<TqvSheetValueIndex>>& indexes,
                 std::unique_ptr<TqvExcelWorkBook> book)
      : FSlot(slot), FIndexes(indexes), FBook(std::move(book)) {
    // The rule code reaches the open book through the run's slot while this object lives.
    FSlot = FBook.get();
  }
  ~TqvRunWorkBook() {
    // Indexes go before the slot is cleared and the book closed, so none outlives the workbook it
    // was built on.
    FIndexes.clear();
    FSlot = nullptr;
    FBook->Close();
  }
  TqvRunWorkBook(const TqvRunWorkBook&) = delete;
  TqvRunWorkBook& operator=(const TqvRunWorkBook&) = delete;
  TqvExcelWorkBook& Book() const { return *FBook; }

 private:
  TqvExcelWorkBook*& FSlot;
  std::unordered_map<std::string, std::unique_ptr<TqvSheetValueIndex>>& FIndexes;
  std::unique_ptr<TqvExcelWorkBook> FBook;
};

}  // namespace

void TqvValidationRun::Execute() {
  if (FExcelFileName.empty()) throw EqvError("执行 Validations.Execute 前必须程序指定 ExcelFileName"_ansi);
  const int ruleCount = FValidations.RuleCount();
  if (FProgressor) {
    FProgressor->Start("开始检查Excel文件 "_ansi + FExcelFileName);
    FProgressor->SetMasterMax(ruleCount);
    FProgressor->SetDetailVisible(true);
  }
  auto book = std::make_unique<TqvExcelWorkBook>(FExcelFileName);
  // Cleared first, so an Open that raises leaves no identity of an earlier run.
  FCheckedFile = TqvFileIdentity();
  book->Open();
  FCheckedFile = book->Identity();
  // A .csv file's one sheet serves a profile whose rules name one sheet.
  std::string soleSheet;
  // Example: sources "A", "A" keep "A"; "A", "B" clear it, and it stays empty after that. No rules
  // leave it empty too.
  for (int i = 0; i < ruleCount; ++i) {
    const std::string& source = FValidations.Rules(i)->Source();
    if (i == 0) soleSheet = source;
    else if (source != soleSheet) soleSheet.clear();
  }
  if (!soleSheet.empty()) book->SetSoleTable(soleSheet);
  TqvRunWorkBook open(FWorkBook, FLookupIndexes, std::move(book));
  // Errors are cleared only once the book is open, so a file that fails to open keeps the previous
  // list.
  FErrors.Clear();
  for (int i = 0; i < ruleCount; ++i) {
    TqvProfileValidation& rule = *FValidations.Rules(i);
    rule.SetExcelFileName(FExcelFileName);
    if (FProgressor) FProgressor->SetCaption("正在检查 "_ansi + rule.Source() + " ...");
    if (IsChosen(rule.Source())) {
      // A missing sheet is the workbook's own message, not the rule's.
      std::unique_ptr<TqvExcelSheet> sheet = open.Book().GetSheet(rule.Source());
      try {
        ::ValidateSheet(rule, *sheet, *this);
      } catch (const std::exception& e) {
        // Only validation failures get the sheet's name in front; the GetSheet message above
        // passes through unchanged.
        throw EqvError(Format("验证“%s”时发现%s"_ansi, rule.Source(), ExceptionMessage(e)));
      }
    }
    if (FProgressor) FProgressor->StepMaster();
  }
  if (FProgressor) FProgressor->Stop();
}

TqvProfileValidationError& TqvValidationRun::AddErrorFmt(const std::string& sheetName, int line,
                                                         std::string_view format, const std::vector<TqvFormatArg>& args,
                                                         const std::string& errorField, bool deleteDuplicate) {
  // Formatting first: a format that does not fit raises before anything is recorded.
  std::string message = FormatArgs(format, args);
  auto error = std::make_unique<TqvProfileValidationError>();
  error->SetTableName(sheetName);
  error->SetLineNo(line);
  error->SetError(std::move(message));
  error->SetErrorField(errorField);
  error->SetDeleteDuplicateRec(deleteDuplicate);
  return *FErrors.Add(std::move(error));
}

TqvProfileValidationError& TqvValidationRun::AddError(const std::string& sheetName, int line, int refLine,
                                                      std::string_view format, const std::string& errorField,
                                                      bool deleteDuplicate) {
  // The reference line is the format's one argument; RefLineNo is set only when it is nonzero, so
  // 0 means none.
  TqvProfileValidationError& error = AddErrorFmt(sheetName, line, format, {refLine}, errorField, deleteDuplicate);
  if (refLine != 0) error.SetRefLineNo(refLine);
  return error;
}

TqvProfileValidationError& TqvValidationRun::AddEmptyError(const std::string& sheetName, int line,
                                                           const std::string& field) {
  // Converted to ANSI once, on the first call.
  static const std::string format = "“%s”不能为空"_ansi;
  return AddErrorFmt(sheetName, line, format, {field}, field, false);
}

void TqvValidationRun::BeginProgress(int total) {
  if (!FProgressor) return;
  // One detail step per hundred rows, at least one: total 250 gives 2, total 50 gives 1.
  int steps = total / 100;
  FProgressor->SetDetailMax(steps == 0 ? 1 : steps);
  FProgressor->SetDetailPosition(0);
  FProgressCounter = 0;
}

void TqvValidationRun::StepProgress() {
  if (!FProgressor) return;
  // Steps on the first call and on every hundredth after it.
  if (FProgressCounter % 100 == 0) FProgressor->StepDetail();
  ++FProgressCounter;
}

// ---- TqvProfileExcelFileValidation

TqvProfileExcelFileValidation::TqvProfileExcelFileValidation(const std::string& profileFileName,
                                                             TqvDBConnectionPool* connectionPool,
                                                             IqvDualProgressorPtr progressor,
                                                             const std::vector<std::string>& sheetNames,
                                                             const std::string& excelFileName)
    : FProfileFileName(profileFileName),
      FConnectionPool(connectionPool),
      FProgressor(std::move(progressor)),
      FSheetNames(sheetNames),
      FExcelFileName(excelFileName) {
  // A run cannot start without a data file, so it is refused here rather than later in Execute.
  if (FExcelFileName.empty()) throw EAssertionFailed("TqvProfileExcelFileValidation: no data file");
}

TqvProfileExcelFileValidation::~TqvProfileExcelFileValidation() = default;

// The settings are handed to the run on every call, so changes to them reach each new run.
void TqvProfileExcelFileValidation::Execute() {
  if (!FConfig) {
    // Kept only once it has loaded, so a profile mended after a failed load
    // is read again by the next Execute.
    auto config = std::make_unique<TqvProfileValidationConfig>();
    config->LoadFromFile(FProfileFileName);
    FRun = std::make_unique<TqvValidationRun>(*config->Validations());
    FConfig = std::move(config);
  }
  FRun->SetExcelFileName(FExcelFileName);
  FRun->SetSheetNames(FSheetNames);
  FRun->SetProgressor(FProgressor);
  FRun->SetConnectionPool(FConnectionPool);
  FRun->Execute();
}

TqvFileIdentity TqvProfileExcelFileValidation::CheckedFile() const {
  // An empty identity until a run exists.
  return FRun ? FRun->CheckedFile() : TqvFileIdentity();
}

TqvProfileValidationErrorList& TqvProfileExcelFileValidation::Errors() const {
  if (!FRun) throw EAssertionFailed("TqvProfileExcelFileValidation: Errors before the first Execute");
  return FRun->Errors();
}
