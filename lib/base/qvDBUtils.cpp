/*
 * Checks a typed database name byte by byte and turns a failed check into the user-facing
 * EqvError.
 */
#include "qvDBUtils.h"

#include "qvCodePage.h"
#include "qvErrors.h"

namespace {
bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

bool IsValidDatabaseName(std::string_view name, bool allowWide) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Digits and '_' count only from the second byte on, so "1db" and "_db" fail while "db_1"
    // passes.
    bool ok = IsAsciiLetter(c) || (allowWide && c >= 0xA0);
    if (i > 0) ok = ok || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

void CheckDatabaseName(std::string_view name, bool allowWide) {
  if (!IsValidDatabaseName(name, allowWide))
    throw EqvError(
        "请输入正确的数据库名称。\r数据库名称必须以英文字母开头，并且后面必须是英文字母或数字，中间不能有空格。"_ansi);
}
