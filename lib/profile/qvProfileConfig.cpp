/*
 * Implements the import-profile element classes and the document that loads them. The constructor
 * maps element names to classes, the inherited XML load builds the tree, and the accessors walk it
 * from the root ProfileImport down to Tables, each Table and its Fields, using typed child
 * accessors. Table and Field override WriteAttributes so that a saved profile reads back with the
 * same values. SplitCommaList is the tokenizer behind list attributes, and FieldListItems builds
 * on it.
 */
#include "qvProfileConfig.h"

#include "qvCodePage.h"
#include "qvFormat.h"

std::vector<std::string> SplitCommaList(std::string_view text) {
  // Blank here means a byte from 1 up to the space. NUL is left out on purpose, so the skips stop
  // on it and the check after each item can end the list there.
  auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  std::vector<std::string> items;
  size_t i = 0, n = text.size();
  while (i < n && blank(text[i])) ++i;
  while (i < n) {
    std::string item;
    // A quoted item with no closing quote takes the rest of the text. After the closing quote the
    // scan goes straight on, so text right behind it, as in "a"b, becomes a separate item b.
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // Example: "x ""y""" gives the single item x "y"; each doubled quote adds one quote and
          // advances two bytes.
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      size_t start = i;
      while (i < n && text[i] != ',' && static_cast<unsigned char>(text[i]) > ' ') ++i;
      item.assign(text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    while (i < n && blank(text[i])) ++i;
    if (i < n && text[i] == ',') {
      ++i;
      // Only a comma that is the very last byte adds the empty item. In "A, " the blanks after the
      // comma are skipped to the end, so the result is just A.
      if (i == n) items.emplace_back();
      while (i < n && blank(text[i])) ++i;
    } else if (i < n && text[i] == '\0') {
      break;  // a NUL ends the text as the list reader sees it
    }
  }
  return items;
}

// ---- element classes

QV_IMPLEMENT_CLASS(TqvProfileItem, TqvXMLElementObject)
QV_IMPLEMENT_CLASS(TqvProfileImport, TqvProfileItem)
QV_IMPLEMENT_CLASS(TqvProfileImportSQL, TqvXMLTextObject)
QV_IMPLEMENT_CLASS(TqvProfileBeforeImport, TqvProfileImportSQL)
QV_IMPLEMENT_CLASS(TqvProfileAfterImport, TqvProfileImportSQL)
QV_IMPLEMENT_CLASS(TqvProfileTables, TqvXMLElementObject)
QV_IMPLEMENT_CLASS(TqvProfileTable, TqvProfileItem)
QV_IMPLEMENT_CLASS(TqvProfileRefTable, TqvProfileTable)
QV_IMPLEMENT_CLASS(TqvProfileTableField, TqvProfileItem)
QV_IMPLEMENT_CLASS(TqvProfileConfig, TqvXMLObject)

const TqvPropertyTable& TqvProfileItem::StaticProperties() {
  // Built once, on the first call. The parent table pointer chains in the base element's
  // properties, so Source and Target are published for every class whose table chains to this one.
  static const TqvPropertyTable table(&TqvXMLElementObject::StaticProperties(),
                                      {QV_PUBLISH(TqvProfileItem, Source), QV_PUBLISH(TqvProfileItem, Target)});
  return table;
}

const TqvPropertyTable& TqvProfileImport::StaticProperties() {
  static const TqvPropertyTable table(&TqvProfileItem::StaticProperties(), {QV_PUBLISH(TqvProfileImport, Desc)});
  return table;
}

// Returns a new string, because TrimBlanks only narrows a view over Text().
std::string TqvProfileImportSQL::SQL() const { return std::string(TrimBlanks(Text())); }

TqvProfileTable* TqvProfileTables::Tables(int index) const { return ChildAs<TqvProfileTable>(index); }

const TqvPropertyTable& TqvProfileTable::StaticProperties() {
  static const TqvPropertyTable table(
      &TqvProfileItem::StaticProperties(),
      {QV_PUBLISH(TqvProfileTable, BeforeImport), QV_PUBLISH(TqvProfileTable, AfterImport),
       QV_PUBLISH(TqvProfileTable, JoinTable), QV_PUBLISH(TqvProfileTable, FieldName),
       QV_PUBLISH(TqvProfileTable, KeyField), QV_PUBLISH(TqvProfileTable, Preload),
       QV_PUBLISH(TqvProfileTable, KeepOldData), QV_PUBLISH(TqvProfileTable, UniqueField),
       QV_PUBLISH(TqvProfileTable, LookupOnly), QV_PUBLISH(TqvProfileTable, ImportMode),
       QV_PUBLISH(TqvProfileTable, SkipUnmatched)});
  return table;
}

// The text is trimmed before matching, so " update " gives imUpdate and blank-only text gives
// imAppend. The error message shows the untrimmed ImportMode.
TqvProfileTable::TImportMode TqvProfileTable::Mode() const {
  std::string_view mode = TrimBlanks(ImportMode());
  if (mode.empty() || SameAnsiText(mode, "Append")) return imAppend;
  if (SameAnsiText(mode, "Update")) return imUpdate;
  if (SameAnsiText(mode, "Merge")) return imMerge;
  throw EqvError(Format("“%s”的ImportMode“%s”无效，只能是Append、Update或Merge"_ansi, Target(), ImportMode()));
}

// ImportMode is skipped only when its text is empty, so a blank-only value is still written;
// either way it reads back as Append. SkipUnmatched is left out whenever it is false.
void TqvProfileTable::WriteAttributes(TXMLGenerator& generator) {
  for (const TqvPropertyInfo* p : Properties().All()) {
    if (p->Name == std::string_view("ImportMode") && ImportMode().empty()) continue;
    if (p->Name == std::string_view("SkipUnmatched") && !SkipUnmatched()) continue;
    WriteProperty(generator, *p);
  }
}

TqvProfileTableField* TqvProfileTable::Fields(int index) const { return ChildAs<TqvProfileTableField>(index); }

const TqvPropertyTable& TqvProfileTableField::StaticProperties() {
  static const TqvPropertyTable table(
      &TqvProfileItem::StaticProperties(),
      {QV_PUBLISH(TqvProfileTableField, Default), QV_PUBLISH(TqvProfileTableField, NotNull),
       QV_PUBLISH(TqvProfileTableField, UseLastValueIfEmpty), QV_PUBLISH(TqvProfileTableField, UsePriorFieldsIfEmpty)});
  return table;
}

// Example: "A,B" turns UseLastValueIfEmpty on and an empty list turns it off, whatever was set
// before.
void TqvProfileTableField::SetUsePriorFieldsIfEmpty(const std::string& value) {
  FUsePriorFieldsIfEmpty = value;
  FUseLastValueIfEmpty = !value.empty();
}

void TqvProfileTableField::WriteAttributes(TXMLGenerator& generator) {
  // UsePriorFieldsIfEmpty is skipped at its own position and written just ahead of
  // UseLastValueIfEmpty. On reading, the explicit UseLastValueIfEmpty then comes second and
  // overrides what the list setter derived.
  const TqvPropertyInfo* prior = Properties().Find("UsePriorFieldsIfEmpty");
  const TqvPropertyInfo* last = Properties().Find("UseLastValueIfEmpty");
  for (const TqvPropertyInfo* p : Properties().All()) {
    if (p == prior) continue;
    if (p == last) WriteProperty(generator, *prior);
    WriteProperty(generator, *p);
  }
}

// The parent may be a Table or a RefTable; both are TqvProfileTable.
TqvProfileTable* TqvProfileTableField::Table() const { return ElementAs<TqvProfileTable>(Parent()); }

TqvProfileRefTable* TqvProfileTableField::RefTable() const {
  // Only the first child is returned, even when RefTableCount reports more.
  return HasRefTable() ? ChildAs<TqvProfileRefTable>(0) : nullptr;
}

// ---- TqvProfileConfig

TqvProfileConfig::TqvProfileConfig() {
  // Names are registered before any load. A derived constructor runs after this one, so it can add
  // more names to the same map.
  SetRootClass(&TqvProfileImport::StaticClass());
  ClassMap().Register("BeforeImport", TqvProfileBeforeImport::StaticClass());
  ClassMap().Register("AfterImport", TqvProfileAfterImport::StaticClass());
  ClassMap().Register("Tables", TqvProfileTables::StaticClass());
  ClassMap().Register("Table", TqvProfileTable::StaticClass());
  ClassMap().Register("Field", TqvProfileTableField::StaticClass());
  ClassMap().Register("RefTable", TqvProfileRefTable::StaticClass());
}

void TqvProfileConfig::LoadFromFile(const std::string& fileName, bool ignoreWhitespace) {
  try {
    // Only failures derived from std::exception are caught and rewrapped; other throws pass
    // through unchanged.
    TqvXMLObject::LoadFromFile(fileName, ignoreWhitespace);
  } catch (const std::exception& e) {
    throw EProfileConfigError(Format("帐套导入配置文件加载失败：%s"_ansi, ExceptionMessage(e)));
  }
}

TqvProfileImport* TqvProfileConfig::ProfileImport() const {
  // Every accessor below goes through here, so before a successful load each of them throws this
  // assertion.
  if (!Root()) throw EAssertionFailed("the profile is not loaded");
  return TqvXMLElementObject::ElementAs<TqvProfileImport>(Root());
}

TqvProfileTables* TqvProfileConfig::Tables() const {
  // Unlike BeforeImport and AfterImport below, this lookup passes true. Per the declared contract,
  // Tables must occur exactly once, while those two may be absent and come back null.
  return TqvXMLElementObject::ElementAs<TqvProfileTables>(ProfileImport()->FindChild("Tables", true));
}

TqvProfileImportSQL* TqvProfileConfig::BeforeImport() const {
  return TqvXMLElementObject::ElementAs<TqvProfileImportSQL>(ProfileImport()->FindChild("BeforeImport"));
}

TqvProfileImportSQL* TqvProfileConfig::AfterImport() const {
  return TqvXMLElementObject::ElementAs<TqvProfileImportSQL>(ProfileImport()->FindChild("AfterImport"));
}

void TqvProfileConfig::GetSourceNames(std::vector<std::string>& list) const {
  list.clear();
  TqvProfileTables* tables = Tables();
  // Duplicates are found by a linear search of the list built so far. Example: sources Sheet1,
  // SHEET1, Sheet2 give Sheet1, Sheet2, and the work grows with the square of the table count.
  for (int i = 0; i < tables->TableCount(); ++i) {
    const std::string& source = tables->Tables(i)->Source();
    bool seen = false;
    for (const std::string& s : list) seen = seen || SameAnsiText(s, source);
    if (!seen) list.push_back(source);
  }
}

TqvProfileTable* TqvProfileConfig::FindTableByTarget(const std::string& target) const {
  TqvProfileTables* tables = Tables();
  for (int i = 0; i < tables->TableCount(); ++i)
    if (SameAnsiText(tables->Tables(i)->Target(), target)) return tables->Tables(i);
  throw EqvError(Format("找不到目标表“%s”对应的源表配置"_ansi, target));
}
