// Fuzz target for the texts the database layer reads from outside: database
// URLs (command line), statement texts with parameters (profiles), ISO date
// texts (database values), ANSI text on its way to UTF-8, and the numeric,
// bytea and uuid texts (cell values) PostgreSQL's binary COPY encodes. The
// first byte picks the reader; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvCodePage.h"
#include "qvDBText.h"
#include "qvDBUrl.h"
#include "qvDataSet.h"
#include "qvPGCopy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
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
    case 5: {
      // A numeric is its header and base-10000 digits, none above 9999,
      // without leading or trailing zero digits.
      std::string out;
      if (!qvpg::AppendNumericValue(out, text)) {
        if (!out.empty()) std::abort();
        break;
      }
      auto at = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(out[i]) << 8 | static_cast<unsigned char>(out[i + 1]));
      };
      if (out.size() < 8) std::abort();
      size_t digits = at(0);
      if (out.size() != 8 + 2 * digits || at(4) > 0x4000 || at(6) > 0x3FFF) std::abort();
      for (size_t i = 0; i < digits; ++i)
        if (at(8 + 2 * i) > 9999) std::abort();
      if (digits && (at(8) == 0 || at(6 + 2 * digits) == 0)) std::abort();
      break;
    }
    case 6: {
      // Bytes read from a bytea text read back the same from their hex form.
      std::string bytes, again;
      if (!qvpg::ParseByteaText(text, bytes)) break;
      std::string hex = "\\x";
      for (unsigned char c : bytes) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
      }
      if (!qvpg::ParseByteaText(hex, again) || again != bytes) std::abort();
      break;
    }
    case 7: {
      unsigned char bytes[16], again[16];
      if (!qvpg::ParseUuidText(text, bytes)) break;
      std::string canonical;
      for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) canonical += '-';
        canonical += "0123456789abcdef"[bytes[i] >> 4];
        canonical += "0123456789abcdef"[bytes[i] & 15];
      }
      if (!qvpg::ParseUuidText(canonical, again) || std::memcmp(bytes, again, 16) != 0) std::abort();
      break;
    }
  }
  return 0;
}
