// The import profile: the XML file that maps the worksheets of a workbook
// onto the tables of a database.
//
// TqvProfileConfig is the document class of the import section: the root
// ProfileImport with its Tables (Table, Field, RefTable) and the SQL run
// before and after the import. The validation section is registered on top
// of it by TqvProfileValidationConfig (qvProfileValidationConfig.h), which is
// the class every load in the program goes through.
//
// Element names are case-sensitive, attribute names are not; values and
// element text are trimmed; Boolean attributes take True or False in any
// case. Every failure of LoadFromFile reads "帐套导入配置文件加载失败：%s"
// around the inner message (which carries the reader's position when the
// parse had reached one). The binding does not check which element holds
// which; the typed accessors here do, and name the class that was found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qvXMLObject.h"

// A profile that could not be loaded.
QV_DECLARE_ERROR(EProfileConfigError, EqvError);

// Splits a list attribute: blanks and control characters before an item are
// skipped; an item that begins with a double quote runs to the closing quote
// (a doubled quote inside stands for one) and may hold commas and blanks; any
// other item ends at a comma or a blank; after an item blanks are skipped and
// one comma (with the blanks after it) is consumed; a comma at the very end
// adds a final empty item. "A,,B" gives A, "" and B; "A B" gives A and B.
std::vector<std::string> SplitCommaList(std::string_view text);

// Common base of the root, tables and fields.
class TqvProfileItem : public TqvXMLElementObject {
  QV_CLASS(TqvProfileItem, TqvXMLElementObject)
  QV_PUBLISHED
  QV_STRING_PROPERTY(Source)
  QV_STRING_PROPERTY(Target)
};

// The root element, ProfileImport.
class TqvProfileImport : public TqvProfileItem {
  QV_CLASS(TqvProfileImport, TqvProfileItem)
  QV_PUBLISHED
  QV_STRING_PROPERTY(Desc)
};

// SQL statements separated by ";" in the element's text.
class TqvProfileImportSQL : public TqvXMLTextObject {
  QV_CLASS(TqvProfileImportSQL, TqvXMLTextObject)
 public:
  // The text without blanks and control characters at both ends.
  std::string SQL() const;
};

class TqvProfileBeforeImport : public TqvProfileImportSQL {
  QV_CLASS(TqvProfileBeforeImport, TqvProfileImportSQL)
};

class TqvProfileAfterImport : public TqvProfileImportSQL {
  QV_CLASS(TqvProfileAfterImport, TqvProfileImportSQL)
};

class TqvProfileTable;
class TqvProfileRefTable;

class TqvProfileTables : public TqvXMLElementObject {
  QV_CLASS(TqvProfileTables, TqvXMLElementObject)
 public:
  int TableCount() const { return ChildCount(); }
  TqvProfileTable* Tables(int index) const;
};

class TqvProfileTableField;

class TqvProfileTable : public TqvProfileItem {
  QV_CLASS(TqvProfileTable, TqvProfileItem)
  QV_PUBLISHED
  QV_STRING_PROPERTY(BeforeImport)
  QV_STRING_PROPERTY(AfterImport)
  QV_STRING_PROPERTY(JoinTable)
  QV_STRING_PROPERTY(FieldName)
  QV_STRING_PROPERTY(KeyField)
  QV_BOOL_PROPERTY(Preload)
  QV_BOOL_PROPERTY(KeepOldData)
  QV_STRING_PROPERTY(UniqueField)
  QV_BOOL_PROPERTY(LookupOnly)
  // "Append" (also when empty), "Update" or "Merge", in any case.
  QV_STRING_PROPERTY(ImportMode)
  QV_BOOL_PROPERTY(SkipUnmatched)

 public:
  int FieldCount() const { return ChildCount(); }
  TqvProfileTableField* Fields(int index) const;

  // How lines whose UniqueField value matches a stored row are handled.
  enum TImportMode { imAppend, imUpdate, imMerge };
  // The mode ImportMode names; any other text fails with its own message.
  TImportMode Mode() const;
  // Profiles that never name a mode are written back as they were read:
  // ImportMode only when given, SkipUnmatched only when set.
  void WriteAttributes(TXMLGenerator& generator) override;
};

// A reference table under a Field: the same attributes as a Table.
class TqvProfileRefTable : public TqvProfileTable {
  QV_CLASS(TqvProfileRefTable, TqvProfileTable)
};

class TqvProfileTableField : public TqvProfileItem {
  QV_CLASS(TqvProfileTableField, TqvProfileItem)
  QV_PUBLISHED
 public:
  // Unassigned until a Default attribute is given; then the attribute's text.
  const TqvVariant& Default() const { return FDefault; }
  void SetDefault(const TqvVariant& value) { FDefault = value; }
  bool NotNull() const { return FNotNull; }
  void SetNotNull(bool value) { FNotNull = value; }
  bool UseLastValueIfEmpty() const { return FUseLastValueIfEmpty; }
  void SetUseLastValueIfEmpty(bool value) { FUseLastValueIfEmpty = value; }
  const std::string& UsePriorFieldsIfEmpty() const { return FUsePriorFieldsIfEmpty; }
  // Also sets UseLastValueIfEmpty to whether the list is not empty, so the
  // order of the two attributes decides.
  void SetUsePriorFieldsIfEmpty(const std::string& value);

  // The Table or RefTable it belongs to.
  TqvProfileTable* Table() const;
  bool HasRefTable() const { return ChildCount() > 0; }
  TqvProfileRefTable* RefTable() const;
  int RefTableCount() const { return ChildCount(); }
  bool HasDefault() const { return !FDefault.IsNullOrUnassigned(); }
  bool UsesPriorFields() const { return !FUsePriorFieldsIfEmpty.empty(); }

  // Writes UsePriorFieldsIfEmpty before UseLastValueIfEmpty: its setter
  // changes UseLastValueIfEmpty, so the other order would not read back.
  void WriteAttributes(TXMLGenerator& generator) override;

 private:
  TqvVariant FDefault;
  bool FNotNull = false;
  bool FUseLastValueIfEmpty = false;
  std::string FUsePriorFieldsIfEmpty;
};

class TqvProfileConfig : public TqvXMLObject {
  QV_CLASS(TqvProfileConfig, TqvXMLObject)

 public:
  TqvProfileConfig();

  // The inherited load; any failure becomes "帐套导入配置文件加载失败：%s".
  void LoadFromFile(const std::string& fileName, bool ignoreWhitespace = true) override;

  TqvProfileImport* ProfileImport() const;
  // The one Tables element: "没有 %s 标签" or "%s 标签只能有一个，现在有 %d 个" otherwise.
  TqvProfileTables* Tables() const;
  // The last BeforeImport / AfterImport under the root, or null.
  TqvProfileImportSQL* BeforeImport() const;
  TqvProfileImportSQL* AfterImport() const;
  // The Source of every Table in document order, each once (compared without
  // regard to case, written as it first appears).
  void GetSourceNames(std::vector<std::string>& list) const;
  // The first Table whose Target matches without regard to case; none fails
  // with "找不到目标表“%s”对应的源表配置".
  TqvProfileTable* FindTableByTarget(const std::string& target) const;
};
