// Tables read line by line from a repository: the abstract view the
// validation and import runs use for every data source (today, the
// worksheets of an Excel workbook, see qvExcel).
//
// A repository is opened once and hands out tables by name; each table is a
// cursor over its data lines whose fields are read by column name. Tables
// are owned by their callers and must be freed before the repository.
// Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvClasses.h"
#include "qvVariant.h"

class TqvAbstractDataTable;

class TqvAbstractDataRepository : public TqvObject {
  QV_ABSTRACT_CLASS(TqvAbstractDataRepository, TqvObject)
 public:
  ~TqvAbstractDataRepository() override;

  bool Active() const { return FActive; }
  // Nothing when the value is unchanged; otherwise Active takes the value
  // first, then DoOpen (true) or DoClose (false) runs.
  void SetActive(bool value);

  virtual void DoOpen() {}
  virtual void DoClose() {}
  virtual int InternalGetCount() { return 0; }
  // The table of that name; null when the repository has none.
  virtual std::unique_ptr<TqvAbstractDataTable> GetTable(const std::string& name);
  virtual void Open() { SetActive(true); }
  virtual void Close() { SetActive(false); }

 private:
  bool FActive = false;
};

class TqvAbstractDataItem : public TqvObject {
  QV_ABSTRACT_CLASS(TqvAbstractDataItem, TqvObject)
};

// A cursor over the data lines of a table. Every field read works on the
// current line; field names are compared without regard to case.
class TqvAbstractDataTable : public TqvAbstractDataItem {
  QV_ABSTRACT_CLASS(TqvAbstractDataTable, TqvAbstractDataItem)
 public:
  virtual std::string GetName() const { return FName; }
  virtual void SetName(const std::string& name) { FName = name; }

  virtual std::string GetString(const std::string& field) const = 0;
  virtual int64_t GetInteger(const std::string& field) const = 0;
  virtual bool GetBoolean(const std::string& field) const = 0;
  virtual double GetFloat(const std::string& field) const = 0;
  virtual TqvVariant GetValue(const std::string& field) const = 0;
  virtual void Close() = 0;
  virtual int RecordCount() const = 0;
  virtual int LineNo() const = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;

 private:
  std::string FName;
};
