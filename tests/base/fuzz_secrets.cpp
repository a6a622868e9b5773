// Fuzzes the password masking. Any bytes, as a connection text or inside a
// message, are scanned without a fault; and a password planted in each form
// the masking knows, whatever its bytes within that form's rules, never
// comes out of either function.
//
// The first byte picks the form, the rest is the password. Bytes a form
// cannot carry (a bare ODBC value's ';', a URL's white space in a message)
// are left out of the password; braces and quotes are written escaped as
// the form escapes them.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvSecrets.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsMessageSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '\xE2';
}

struct TForm {
  const char* Before;
  const char* After;
  // the password's bytes as the form writes them; false: not carried
  bool (*Write)(char c, std::string& out, bool message);
  // blanks between '=' and a bare value are the text's layout ("PWD = x")
  // and stay in sight: a password does not start with them here
  bool BareValue = false;
};

bool UrlUserPart(char c, std::string& out, bool message) {
  if (message && IsMessageSeparator(c)) return false;
  out += c;
  return true;
}

bool QueryValue(char c, std::string& out, bool message) {
  if (c == '&' || c == ';' || c == '#' || (message && IsMessageSeparator(c))) return false;
  out += c;
  return true;
}

bool OdbcBraced(char c, std::string& out, bool) {
  out += c;
  if (c == '}') out += '}';
  return true;
}

bool OdbcBare(char c, std::string& out, bool message) {
  if (c == ';' || (message && (c == '\n' || c == '\r' || c == '"' || c == '\xE2'))) return false;
  out += c;
  return true;
}

bool LibpqQuoted(char c, std::string& out, bool) {
  if (c == '\\' || c == '\'') out += '\\';
  out += c;
  return true;
}

const TForm kForms[] = {
    {"postgresql://imp:", "@db:5432/erp?sslmode=require", UrlUserPart},
    {"mssql://sa:", "@db/erp", UrlUserPart},
    {"postgresql://imp@db/erp?sslmode=require&password=", "&application_name=qv", QueryValue, true},
    {"mssql://sa@db/erp?PWD=", "", QueryValue, true},
    {"odbc:DSN=erp;UID=sa;PWD={", "};APP=qv", OdbcBraced},
    {"odbc:Driver={FreeTDS};Server=db;UID=sa;Pwd=", ";Database=erp", OdbcBare, true},
    {"DRIVER={FreeTDS};SERVER=db;UID=sa;PASSWORD=", "", OdbcBare, true},
    {"host=db password='", "' dbname=erp", LibpqQuoted},
};

// Which two-byte pieces a text holds.
std::bitset<65536> Pairs(const std::string& text) {
  std::bitset<65536> pairs;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    pairs.set(static_cast<uint8_t>(text[i]) << 8 | static_cast<uint8_t>(text[i + 1]));
  return pairs;
}

// Not even two bytes in a row of the password may show, unless the words
// shown anyway (the form's own around the mask) hold those two bytes too.
// A part of the password left after a mask that ended too early is seen
// this way, not only the whole password. Where the text is ambiguous the
// mask may run on over the form's words after the password (`maskedOver`),
// which hides more, not less: the mask's last '*' may then stand before any
// of those words' bytes.
void CheckHidden(const std::string& masked, const std::string& password, const std::string& shownAnyway,
                 const std::string& shownAnywayUnquoted, const std::string& maskedOver) {
  std::bitset<65536> anyway = Pairs(shownAnyway) | Pairs(shownAnywayUnquoted);
  for (char c : maskedOver) anyway.set('*' << 8 | static_cast<uint8_t>(c));
  const std::bitset<65536> shown = Pairs(masked);
  for (size_t i = 0; i + 1 < password.size(); ++i) {
    const size_t pair = static_cast<uint8_t>(password[i]) << 8 | static_cast<uint8_t>(password[i + 1]);
    Check(!shown.test(pair) || anyway.test(pair));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Any bytes: no fault, and nothing is made of nothing.
  Check(!MaskConnectionText(text).empty() || text.empty());
  Check(!MaskPasswords(text).empty() || text.empty());
  IsPasswordKeyword(text);
  if (size < 2) return 0;

  const TForm& form = kForms[data[0] % (sizeof kForms / sizeof kForms[0])];
  for (bool message : {false, true}) {
    std::string password, written;
    for (size_t i = 1; i < size; ++i) {
      const char c = static_cast<char>(data[i]);
      if (form.BareValue && password.empty() && (c == ' ' || c == '\t')) continue;
      if (form.Write(c, written, message)) password += c;
    }
    if (password.empty()) continue;
    const std::string connection = form.Before + written + form.After;
    const std::string shownAnyway = std::string(form.Before) + "***" + form.After;
    // the mask takes a braced or quoted value's marks with it: "PWD=***;"
    std::string before = form.Before, after = form.After;
    if (!before.empty() && (before.back() == '{' || before.back() == '\'')) before.pop_back();
    if (!after.empty() && (after.front() == '}' || after.front() == '\'')) after.erase(0, 1);
    const std::string shownUnquoted = before + "***" + after;
    if (!message) {
      CheckHidden(MaskConnectionText(connection), password, shownAnyway, shownUnquoted, form.After);
      CheckHidden(MaskConnectionText(connection), written, shownAnyway, shownUnquoted, form.After);
    } else {
      const std::string around = "连接数据库“", behind = "”失败：服务器没有响应\n第二行";
      const std::string masked = MaskPasswords(around + connection + behind);
      const std::string over = form.After + behind;
      CheckHidden(masked, password, around + shownAnyway + behind, around + shownUnquoted + behind, over);
      CheckHidden(masked, written, around + shownAnyway + behind, around + shownUnquoted + behind, over);
    }
  }
  return 0;
}
