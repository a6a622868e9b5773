// Fuzz target for the texts the database layer reads from outside: database
// URLs (command line), statement texts with parameters (profiles), ISO date
// texts (database values) and ANSI text on its way to UTF-8. The first byte
// picks the reader; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvCodePage.h"
#include "qvDBText.h"
#include "qvDBUrl.h"
#include "qvDataSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      TqvDBProfile profile;
      try {
        ParseDatabaseUrl(text, profile);
      } catch (const EqvError&) {
      }
      break;
    }
    case 1: {
      std::vector<std::string> names;
      TqvSQLText sql = ParseSQLParams(text, names);
      if (sql.Chunks.size() != sql.Refs.size() + 1) std::abort();
      for (int ref : sql.Refs)
        if (ref < 0 || static_cast<size_t>(ref) >= names.size()) std::abort();
      // Writing the references back gives a text with the same references.
      std::string again = sql.Render([&](int p, int) { return ":" + names[static_cast<size_t>(p)]; });
      std::vector<std::string> names2;
      if (ParseSQLParams(again, names2).Refs.size() != sql.Refs.size()) std::abort();
      break;
    }
    case 2:
      ParseSelectTable(text);
      LeadingKeyword(text);
      break;
    case 3: {
      TDateTime value, back;
      if (qvdb::ParseIsoDateTime(text, value)) {
        if (!qvdb::ParseIsoDateTime(qvdb::IsoDateTime(value), back)) std::abort();
      }
      break;
    }
    case 4: {
      std::string fast, slow;
      bool fastOk = true, slowOk = true;
      try {
        qvdb::AppendAnsiAsUtf8(fast, text);
      } catch (const EConvertError&) {
        fastOk = false;
      }
      try {
        slow = AnsiToUtf8(text);
      } catch (const EConvertError&) {
        slowOk = false;
      }
      if (fastOk != slowOk || (fastOk && fast != slow)) std::abort();
      break;
    }
  }
  return 0;
}
