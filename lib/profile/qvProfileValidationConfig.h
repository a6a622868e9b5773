// The validation section of the import profile, and the document class that
// every load of a profile goes through.
//
// TqvProfileValidationConfig registers the Validations element and its rule
// elements on top of the import section. After the document is read it
// requires exactly one Validations element and lets each rule check its
// attributes (CheckAttributes), so a profile that loads has rules with every
// required attribute, whose children are of the classes the rules expect.
// What each rule checks on a worksheet is the validation run's business; the
// classes here carry the attributes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qvProfileConfig.h"

// The items of a field-list attribute: split as a comma list, each item
// trimmed, empty items skipped.
std::vector<std::string> FieldListItems(std::string_view text);

class TqvProfileValidation;

// The Validations element; its children are the rules, in document order.
class TqvProfileValidations : public TqvXMLElementObject {
  QV_CLASS(TqvProfileValidations, TqvXMLElementObject)
 public:
  int RuleCount() const { return ChildCount(); }
  TqvProfileValidation* Rules(int index) const;
};

// Base of the rules and of their child elements.
class TqvProfileValidation : public TqvXMLElementObject {
  QV_ABSTRACT_CLASS(TqvProfileValidation, TqvXMLElementObject)
  QV_PUBLISHED
  QV_STRING_PROPERTY(Source)
  QV_STRING_PROPERTY(Desc)
  QV_BOOL_PROPERTY(DeleteDuplicateRec)
  QV_STRING_PROPERTY(ExcelFileName)

 public:
  // Raises when a required attribute is missing: here Source and Desc,
  // "“%s”必须指定 Source 和 Desc 属性" with the element name.
  virtual void CheckAttributes();
};

class TqvProfileUniqueValidation : public TqvProfileValidation {
  QV_CLASS(TqvProfileUniqueValidation, TqvProfileValidation)
  QV_PUBLISHED
  QV_STRING_PROPERTY(UniqueFieldList)
  QV_STRING_PROPERTY(NotNullFieldList)

 public:
  void CheckAttributes() override;
};

// One listed column of a union-unique rule.
class TqvProfileUnionUniqueValidationField : public TqvProfileValidation {
  QV_CLASS(TqvProfileUnionUniqueValidationField, TqvProfileValidation)
  QV_PUBLISHED
  QV_BOOL_PROPERTY(Unique)
};

class TqvProfileUnionUniqueValidation : public TqvProfileValidation {
  QV_CLASS(TqvProfileUnionUniqueValidation, TqvProfileValidation)
  QV_PUBLISHED
  QV_STRING_PROPERTY(FieldName)

 public:
  int FieldCount() const { return ChildCount(); }
  TqvProfileUnionUniqueValidationField* Fields(int index) const;
  void CheckAttributes() override;
};

// A further error formula of an expression rule, with its own Desc.
class TqvProfileExpressionValidationItem : public TqvProfileValidation {
  QV_CLASS(TqvProfileExpressionValidationItem, TqvProfileValidation)
  QV_PUBLISHED
  QV_STRING_PROPERTY(ErrorExpression)
};

class TqvProfileExpressionValidation : public TqvProfileValidation {
  QV_CLASS(TqvProfileExpressionValidation, TqvProfileValidation)
  QV_PUBLISHED
  QV_STRING_PROPERTY(ErrorExpression)

 public:
  int ItemCount() const { return ChildCount(); }
  TqvProfileExpressionValidationItem* Items(int index) const;
  void CheckAttributes() override;
};

class TqvProfileNumberValidation : public TqvProfileValidation {
  QV_CLASS(TqvProfileNumberValidation, TqvProfileValidation)
  QV_PUBLISHED
  QV_STRING_PROPERTY(NumberFieldList)

 public:
  void CheckAttributes() override;
};

class TqvProfileExistsValidation : public TqvProfileValidation {
  QV_CLASS(TqvProfileExistsValidation, TqvProfileValidation)
  QV_PUBLISHED
  QV_STRING_PROPERTY(FieldName)
  QV_STRING_PROPERTY(LookupTableName)
  QV_STRING_PROPERTY(LookupFieldName)
  QV_STRING_PROPERTY(LookupSheetName)
  QV_STRING_PROPERTY(LookupColumnName)

 public:
  // Sheet mode: both LookupSheetName and LookupColumnName given; otherwise
  // values are looked up in the database.
  bool LooksUpSheet() const { return !LookupSheetName().empty() && !LookupColumnName().empty(); }
  void CheckAttributes() override;
};

class TqvProfileGroupUniqueValidation : public TqvProfileValidation {
  QV_CLASS(TqvProfileGroupUniqueValidation, TqvProfileValidation)
  QV_PUBLISHED
  QV_STRING_PROPERTY(GroupFieldName)
  QV_STRING_PROPERTY(UnionFieldList)

 public:
  void CheckAttributes() override;
};

class TqvProfileValidationConfig : public TqvProfileConfig {
  QV_CLASS(TqvProfileValidationConfig, TqvProfileConfig)

 public:
  TqvProfileValidationConfig();
  // Finds the one Validations element and checks every rule's attributes.
  void AfterLoad() override;
  TqvProfileValidations* Validations() const;
};
