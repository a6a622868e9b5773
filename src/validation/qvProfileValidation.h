// Checking a data file against the validation rules of its import profile.
//
// TqvProfileExcelFileValidation is what the wizard, the correction window and
// `qvimport check` hold for one data file: it loads the profile on the first
// Execute that succeeds in loading it and keeps it from then on, and every
// Execute opens the workbook anew, clears the error list and lets each rule
// of the Validations element check its sheet, in document order. Data
// errors (duplicates, empty or non-numeric values, formulas that hold,
// values missing from a lookup) are only recorded; a configuration or
// technical failure (a missing sheet or column, a bad formula or Desc, a
// failing database lookup) stops the run with a message, and the errors
// recorded before it stay in the list.
//
// TqvValidationRun is the run-time side of a Validations element: what the
// program gives it before a run (data file, chosen sheets, progress,
// connection pool), the error list it owns, the run itself and the error
// recording and progress operations the rules use. The rules' checks live in
// qvValidationRules.
//
// Everything here runs on one thread; progress goes through the
// IqvDualProgressor the caller installs (none: silent).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qvClasses.h"
#include "qvFileIdentity.h"
#include "qvFormat.h"
#include "qvProfileValidationConfig.h"
#include "qvProgressorIntf.h"
#include "qvVariant.h"
#include "qvXMLObject.h"

class TqvDBConnectionPool;
class TqvExcelWorkBook;
class TqvExcelSheet;

// One data error. Its properties are published, so a grid can read and
// write them by name (TableName, LineNo, Error, ErrorField, RefLineNo,
// Checked, DeleteDuplicateRec); LineNo reads as an Integer variant and
// RefLineNo as an Integer or Null.
class TqvProfileValidationError : public TqvXMLElementObject {
  QV_CLASS(TqvProfileValidationError, TqvXMLElementObject)
  QV_PUBLISHED
  // The sheet's name as the workbook gives it.
  QV_STRING_PROPERTY(TableName)
  // The message shown to the user.
  QV_STRING_PROPERTY(Error)
  // The column the error concerns (a header text), or empty.
  QV_STRING_PROPERTY(ErrorField)
  // The user's mark that the error has been dealt with.
  QV_BOOL_PROPERTY(Checked)
  // The line is a redundant duplicate of RefLineNo and may be deleted.
  QV_BOOL_PROPERTY(DeleteDuplicateRec)

 public:
  // The erroneous worksheet line (header = line 1).
  int LineNo() const { return FLineNo; }
  void SetLineNo(int value) { FLineNo = value; }
  // The related (earlier) line, or Null.
  const TqvVariant& RefLineNo() const { return FRefLineNo; }
  // Null, Unassigned and empty text store Null; anything else its integer
  // reading (0 for text that is no number).
  void SetRefLineNo(const TqvVariant& value);
  bool HasRefLineNo() const { return !FRefLineNo.IsNullOrUnassigned(); }

 private:
  int FLineNo = 0;
  TqvVariant FRefLineNo = TqvVariant::Null();
};

// The error records of a run, in the order they were recorded; owns them.
class TqvProfileValidationErrorList : public TqvObjectList {
  QV_CLASS(TqvProfileValidationErrorList, TqvObjectList)
 public:
  TqvProfileValidationError* Items(int index) const { return ItemAs<TqvProfileValidationError>(index); }
};

// Text keys to line numbers, keys compared byte for byte. Put replaces the
// line of a present key; Find gives 0 for an absent one.
//
// The rules put and find a key for nearly every line of a sheet, so the map
// is an open-addressing hash table over an array of entries kept in
// insertion order, their keys in one block. Each slot has a one-byte tag (a piece of the key's hash)
// in an array of its own, small enough to stay in the processor's cache: a
// lookup of an absent key rarely touches anything else, a present one one
// entry.
class TqvLineMap {
 public:
  TqvLineMap() = default;
  // Room for `expected` keys without growing.
  explicit TqvLineMap(int expected) { Reserve(expected); }
  void Put(std::string_view key, int line);
  int Find(std::string_view key) const;
  // Find, and Put when the key is absent: the line stored before, or 0
  // when `line` was stored now.
  int FindOrPut(std::string_view key, int line);
  bool Contains(std::string_view key) const { return Locate(key, Hash(key)) != kNone; }
  // Forgets every key, keeping the room.
  void Clear();
  int Count() const { return static_cast<int>(FEntries.size()); }
  void Reserve(int expected);

 private:
  struct Entry {
    uint32_t Offset;  // of the key in FKeys
    uint32_t Size;
    int Line;
  };
  std::string_view KeyOf(const Entry& e) const { return std::string_view(FKeys).substr(e.Offset, e.Size); }
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static uint64_t Hash(std::string_view key);
  static uint8_t Tag(uint64_t hash) { return static_cast<uint8_t>(0x80 | (hash >> 57)); }
  // The index of the key's entry, or kNone.
  size_t Locate(std::string_view key, uint64_t hash) const;
  void Rehash(size_t slotCount);
  void Insert(uint64_t hash, uint32_t entry);

  std::vector<Entry> FEntries;
  std::string FKeys;             // every key, one after the other
  std::vector<uint8_t> FTags;    // 0 for a free slot
  std::vector<uint32_t> FSlots;  // the entry of a used slot
};

// The values of one column of a worksheet, for the exists rule's lookups in
// another sheet. Built once per run and column.
class TqvSheetValueIndex {
 public:
  void Add(std::string_view value) { FValues.FindOrPut(value, 1); }
  bool Contains(std::string_view value) const { return FValues.Contains(value); }
  int Count() const { return FValues.Count(); }

 private:
  TqvLineMap FValues;
};

class TqvValidationRun {
 public:
  // The element must outlive the run object.
  explicit TqvValidationRun(TqvProfileValidations& validations);
  ~TqvValidationRun();
  TqvValidationRun(const TqvValidationRun&) = delete;
  TqvValidationRun& operator=(const TqvValidationRun&) = delete;

  TqvProfileValidations& Validations() const { return FValidations; }

  // ---- set by the program before each run
  const std::string& ExcelFileName() const { return FExcelFileName; }
  void SetExcelFileName(const std::string& value) { FExcelFileName = value; }
  // The chosen sheets (compared without regard to case); empty for all.
  const std::vector<std::string>& SheetNames() const { return FSheetNames; }
  void SetSheetNames(const std::vector<std::string>& value) { FSheetNames = value; }
  const IqvDualProgressorPtr& Progressor() const { return FProgressor; }
  void SetProgressor(IqvDualProgressorPtr value) { FProgressor = std::move(value); }
  // Not owned; needed only by exists rules that look values up in the database.
  TqvDBConnectionPool* ConnectionPool() const { return FConnectionPool; }
  void SetConnectionPool(TqvDBConnectionPool* value) { FConnectionPool = value; }

  TqvProfileValidationErrorList& Errors() { return FErrors; }
  const TqvProfileValidationErrorList& Errors() const { return FErrors; }
  int ErrorCount() const { return FErrors.Count(); }
  bool HasErrors() const { return ErrorCount() > 0; }

  // The run: opens ExcelFileName, clears Errors, checks every rule whose
  // sheet is chosen. A rule that fails stops the run with
  // "验证“%s”时发现%s" (its Source, the inner message).
  void Execute();

  // ---- error recording, for the rules
  // The message is `format` formatted with refLine; RefLineNo is refLine,
  // or Null when it is 0.
  TqvProfileValidationError& AddError(const std::string& sheetName, int line, int refLine, std::string_view format,
                                      const std::string& errorField, bool deleteDuplicate);
  TqvProfileValidationError& AddErrorFmt(const std::string& sheetName, int line, std::string_view format,
                                         const std::vector<TqvFormatArg>& args, const std::string& errorField,
                                         bool deleteDuplicate);
  // "“%s”不能为空" with the field; never marks a duplicate.
  TqvProfileValidationError& AddEmptyError(const std::string& sheetName, int line, const std::string& field);

  // ---- progress, for the rules: the detail bar gets total / 100 steps
  // (at least 1) and advances at the 1st, 101st, 201st ... StepProgress.
  void BeginProgress(int total);
  void StepProgress();

  // ---- lookups in the workbook, for the rules
  // The workbook the run has open; null outside Execute.
  TqvExcelWorkBook* WorkBook() const { return FWorkBook; }
  // The file the last Execute read (Exists false before one did).
  const TqvFileIdentity& CheckedFile() const { return FCheckedFile; }
  // The index of a column's values in a sheet, kept for the rest of the
  // run; `build` fills it on the first call for that sheet and column.
  template <class Build>
  const TqvSheetValueIndex& LookupIndex(const std::string& key, Build&& build) {
    auto found = FLookupIndexes.find(key);
    if (found != FLookupIndexes.end()) return *found->second;
    auto index = std::make_unique<TqvSheetValueIndex>();
    build(*index);
    return *FLookupIndexes.emplace(key, std::move(index)).first->second;
  }

 private:
  bool IsChosen(const std::string& sheetName) const;

  TqvProfileValidations& FValidations;
  std::string FExcelFileName;
  std::vector<std::string> FSheetNames;
  IqvDualProgressorPtr FProgressor;
  TqvDBConnectionPool* FConnectionPool = nullptr;
  TqvProfileValidationErrorList FErrors;
  int FProgressCounter = 0;
  TqvExcelWorkBook* FWorkBook = nullptr;
  TqvFileIdentity FCheckedFile;
  std::unordered_map<std::string, std::unique_ptr<TqvSheetValueIndex>> FLookupIndexes;
};

// One data file checked against one profile, as often as the caller wants.
class TqvProfileExcelFileValidation {
 public:
  // An empty data file name is a programming error (EAssertionFailed).
  TqvProfileExcelFileValidation(const std::string& profileFileName, TqvDBConnectionPool* connectionPool,
                                IqvDualProgressorPtr progressor, const std::vector<std::string>& sheetNames,
                                const std::string& excelFileName);
  ~TqvProfileExcelFileValidation();
  TqvProfileExcelFileValidation(const TqvProfileExcelFileValidation&) = delete;
  TqvProfileExcelFileValidation& operator=(const TqvProfileExcelFileValidation&) = delete;

  // Loads the profile while none is loaded ("帐套导入配置文件加载失败：%s"
  // when it does not load; a failed load is tried again by the next call, so
  // a mended profile is read), then runs the check. Failures reach the caller
  // as they were raised.
  void Execute();

  const std::string& ProfileFileName() const { return FProfileFileName; }
  const std::string& ExcelFileName() const { return FExcelFileName; }
  // The loaded profile; null before the first Execute.
  TqvProfileValidationConfig* Config() const { return FConfig.get(); }
  // The error list of the last run; asking before the first Execute is a
  // programming error (EAssertionFailed).
  TqvProfileValidationErrorList& Errors() const;
  int ErrorCount() const { return Errors().Count(); }
  bool HasErrors() const { return ErrorCount() > 0; }
  // The file the last Execute read, as it was then: what an edit of the
  // errors found may be applied to (TqvXlsDocument::Open). Exists false
  // before the workbook was read.
  TqvFileIdentity CheckedFile() const;

 private:
  std::string FProfileFileName;
  TqvDBConnectionPool* FConnectionPool;
  IqvDualProgressorPtr FProgressor;
  std::vector<std::string> FSheetNames;
  std::string FExcelFileName;
  std::unique_ptr<TqvProfileValidationConfig> FConfig;
  std::unique_ptr<TqvValidationRun> FRun;
};
