/*
 * Adds the validation section of the profile. It defines the rule element classes with their
 * published attributes, a constructor that registers their element names alongside the import
 * ones, and an AfterLoad that checks every rule once the tree is built. Each rule's
 * CheckAttributes calls the base check first, so a missing Source or Desc is reported before the
 * rule's own attributes. Each failure throws with the offending element's name through
 * MissingAttribute.
 */
#include "qvProfileValidationConfig.h"

#include "qvCodePage.h"
#include "qvFormat.h"

// Example: A, " " ,,B splits into A, a single space, an empty item and B. Trimming drops the
// middle two, leaving A and B.
std::vector<std::string> FieldListItems(std::string_view text) {
  std::vector<std::string> items;
  for (const std::string& item : SplitCommaList(text)) {
    std::string_view trimmed = TrimBlanks(item);
    if (!trimmed.empty()) items.emplace_back(trimmed);
  }
  return items;
}

namespace {

// The format strings are UTF-8 literals, converted to the ANSI code page before formatting.
// [[noreturn]] lets callers use it as the last step of a branch without a return.
[[noreturn]] void MissingAttribute(const TqvXMLElementObject& element, const char* utf8Format) {
  throw EqvError(Format(Utf8ToAnsi(utf8Format), element.ElementName()));
}

}  // namespace

QV_IMPLEMENT_CLASS(TqvProfileValidations, TqvXMLElementObject)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvProfileValidation, TqvXMLElementObject)
QV_IMPLEMENT_CLASS(TqvProfileUniqueValidation, TqvProfileValidation)
QV_IMPLEMENT_CLASS(TqvProfileUnionUniqueValidationField, TqvProfileValidation)
QV_IMPLEMENT_CLASS(TqvProfileUnionUniqueValidation, TqvProfileValidation)
QV_IMPLEMENT_CLASS(TqvProfileExpressionValidationItem, TqvProfileValidation)
QV_IMPLEMENT_CLASS(TqvProfileExpressionValidation, TqvProfileValidation)
QV_IMPLEMENT_CLASS(TqvProfileNumberValidation, TqvProfileValidation)
QV_IMPLEMENT_CLASS(TqvProfileExistsValidation, TqvProfileValidation)
QV_IMPLEMENT_CLASS(TqvProfileGroupUniqueValidation, TqvProfileValidation)
QV_IMPLEMENT_CLASS(TqvProfileValidationConfig, TqvProfileConfig)

TqvProfileValidation* TqvProfileValidations::Rules(int index) const { return ChildAs<TqvProfileValidation>(index); }

// ---- TqvProfileValidation

const TqvPropertyTable& TqvProfileValidation::StaticProperties() {
  // Rules do not derive from TqvProfileItem, so Source is published again here, along with Desc,
  // DeleteDuplicateRec and ExcelFileName.
  static const TqvPropertyTable table(
      &TqvXMLElementObject::StaticProperties(),
      {QV_PUBLISH(TqvProfileValidation, Source), QV_PUBLISH(TqvProfileValidation, Desc),
       QV_PUBLISH(TqvProfileValidation, DeleteDuplicateRec), QV_PUBLISH(TqvProfileValidation, ExcelFileName)});
  return table;
}

void TqvProfileValidation::CheckAttributes() {
  // An attribute that is present but blank fails just like an absent one, since loaded values are
  // trimmed and only emptiness is tested.
  if (Source().empty() || Desc().empty()) MissingAttribute(*this, "“%s”必须指定 Source 和 Desc 属性");
}

// ---- the rules

const TqvPropertyTable& TqvProfileUniqueValidation::StaticProperties() {
  static const TqvPropertyTable table(&TqvProfileValidation::StaticProperties(),
                                      {QV_PUBLISH(TqvProfileUniqueValidation, UniqueFieldList),
                                       QV_PUBLISH(TqvProfileUniqueValidation, NotNullFieldList)});
  return table;
}

void TqvProfileUniqueValidation::CheckAttributes() {
  // The base check runs first, so a rule missing both Desc and UniqueFieldList reports the Source
  // and Desc message.
  TqvProfileValidation::CheckAttributes();
  if (UniqueFieldList().empty()) MissingAttribute(*this, "“%s”必须指定 UniqueFieldList 属性");
}

const TqvPropertyTable& TqvProfileUnionUniqueValidationField::StaticProperties() {
  static const TqvPropertyTable table(&TqvProfileValidation::StaticProperties(),
                                      {QV_PUBLISH(TqvProfileUnionUniqueValidationField, Unique)});
  return table;
}

const TqvPropertyTable& TqvProfileUnionUniqueValidation::StaticProperties() {
  static const TqvPropertyTable table(&TqvProfileValidation::StaticProperties(),
                                      {QV_PUBLISH(TqvProfileUnionUniqueValidation, FieldName)});
  return table;
}

TqvProfileUnionUniqueValidationField* TqvProfileUnionUniqueValidation::Fields(int index) const {
  return ChildAs<TqvProfileUnionUniqueValidationField>(index);
}

void TqvProfileUnionUniqueValidation::CheckAttributes() {
  TqvProfileValidation::CheckAttributes();
  if (FieldName().empty()) MissingAttribute(*this, "“%s”必须指定 FieldName 属性");
  // Each UnionUniqueValidationField child needs its own Source, and the error names that child
  // element rather than the parent rule. Only Source is tested for children here.
  for (int i = 0; i < FieldCount(); ++i)
    if (Fields(i)->Source().empty()) MissingAttribute(*Fields(i), "“%s”必须指定 Source 属性");
}

const TqvPropertyTable& TqvProfileExpressionValidationItem::StaticProperties() {
  static const TqvPropertyTable table(&TqvProfileValidation::StaticProperties(),
                                      {QV_PUBLISH(TqvProfileExpressionValidationItem, ErrorExpression)});
  return table;
}

const TqvPropertyTable& TqvProfileExpressionValidation::StaticProperties() {
  static const TqvPropertyTable table(&TqvProfileValidation::StaticProperties(),
                                      {QV_PUBLISH(TqvProfileExpressionValidation, ErrorExpression)});
  return table;
}

TqvProfileExpressionValidationItem* TqvProfileExpressionValidation::Items(int index) const {
  return ChildAs<TqvProfileExpressionValidationItem>(index);
}

void TqvProfileExpressionValidation::CheckAttributes() {
  TqvProfileValidation::CheckAttributes();
  // Items(i) is called only for the class check made by ChildAs; the returned pointer is
  // discarded.
  for (int i = 0; i < ItemCount(); ++i) Items(i);  // every child must be an item
}

const TqvPropertyTable& TqvProfileNumberValidation::StaticProperties() {
  static const TqvPropertyTable table(&TqvProfileValidation::StaticProperties(),
                                      {QV_PUBLISH(TqvProfileNumberValidation, NumberFieldList)});
  return table;
}

void TqvProfileNumberValidation::CheckAttributes() {
  TqvProfileValidation::CheckAttributes();
  if (NumberFieldList().empty()) MissingAttribute(*this, "“%s”必须指定 NumberFieldList 属性");
}

const TqvPropertyTable& TqvProfileExistsValidation::StaticProperties() {
  static const TqvPropertyTable table(
      &TqvProfileValidation::StaticProperties(),
      {QV_PUBLISH(TqvProfileExistsValidation, FieldName), QV_PUBLISH(TqvProfileExistsValidation, LookupTableName),
       QV_PUBLISH(TqvProfileExistsValidation, LookupFieldName), QV_PUBLISH(TqvProfileExistsValidation, LookupSheetName),
       QV_PUBLISH(TqvProfileExistsValidation, LookupColumnName)});
  return table;
}

void TqvProfileExistsValidation::CheckAttributes() {
  TqvProfileValidation::CheckAttributes();
  // Giving either sheet attribute selects the sheet form. With only LookupColumnName set, the
  // sheet message is thrown even when FieldName, LookupTableName and LookupFieldName are all
  // given.
  if (!LookupSheetName().empty() || !LookupColumnName().empty()) {
    if (FieldName().empty() || LookupSheetName().empty() || LookupColumnName().empty())
      MissingAttribute(*this, "“%s”必须指定 FieldName、LookupSheetName、LookupColumnName 属性");
  } else if (FieldName().empty() || LookupTableName().empty() || LookupFieldName().empty()) {
    MissingAttribute(*this, "“%s”必须指定 FieldName、LookupTableName、LookupFieldName 属性");
  }
}

const TqvPropertyTable& TqvProfileGroupUniqueValidation::StaticProperties() {
  static const TqvPropertyTable table(&TqvProfileValidation::StaticProperties(),
                                      {QV_PUBLISH(TqvProfileGroupUniqueValidation, GroupFieldName),
                                       QV_PUBLISH(TqvProfileGroupUniqueValidation, UnionFieldList)});
  return table;
}

void TqvProfileGroupUniqueValidation::CheckAttributes() {
  TqvProfileValidation::CheckAttributes();
  // The two checks are separate, so GroupFieldName is reported first when both attributes are
  // missing.
  if (GroupFieldName().empty()) MissingAttribute(*this, "“%s”必须指定 GroupFieldName 属性");
  // The text is kept exactly as users of the profiles know it, garbled name included.
  if (UnionFieldList().empty()) MissingAttribute(*this, "“%s”必须指定 GroupFieUnionFieldListldUnionFieldListName 属性");
}

// ---- TqvProfileValidationConfig

TqvProfileValidationConfig::TqvProfileValidationConfig() {
  // The base constructor has already run, so the root class and the import names stay registered
  // and these are added beside them.
  ClassMap().Register("Validations", TqvProfileValidations::StaticClass());
  ClassMap().Register("UniqueValidation", TqvProfileUniqueValidation::StaticClass());
  ClassMap().Register("UnionUniqueValidation", TqvProfileUnionUniqueValidation::StaticClass());
  ClassMap().Register("UnionUniqueValidationField", TqvProfileUnionUniqueValidationField::StaticClass());
  ClassMap().Register("ExpressionValidation", TqvProfileExpressionValidation::StaticClass());
  ClassMap().Register("ExpressionValidationItem", TqvProfileExpressionValidationItem::StaticClass());
  ClassMap().Register("NumberValidation", TqvProfileNumberValidation::StaticClass());
  ClassMap().Register("ExistsValidation", TqvProfileExistsValidation::StaticClass());
  ClassMap().Register("GroupUniqueValidation", TqvProfileGroupUniqueValidation::StaticClass());
}

void TqvProfileValidationConfig::AfterLoad() {
  // The base AfterLoad runs first. The rules are then checked in document order, and the first
  // failing rule ends the load with its message.
  TqvProfileConfig::AfterLoad();
  TqvProfileValidations* validations = Validations();
  for (int i = 0; i < validations->RuleCount(); ++i) validations->Rules(i)->CheckAttributes();
}

TqvProfileValidations* TqvProfileValidationConfig::Validations() const {
  // Looked up the same way as Tables(), through ProfileImport(), so it also throws when nothing is
  // loaded.
  return TqvXMLElementObject::ElementAs<TqvProfileValidations>(ProfileImport()->FindChild("Validations", true));
}
