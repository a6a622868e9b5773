// Reading the text of SQL statements: parameter references, the leading
// keyword, the table a simple select reads. Quotes, brackets and comments
// are stepped over, so nothing inside them is taken for a reference.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A statement split at its parameter references: Chunks[0] Ref[0]
// Chunks[1] Ref[1] ... Chunks[n]. Refs index the statement's parameters; a
// name used twice refers to one parameter.
struct TqvSQLText {
  std::vector<std::string> Chunks{std::string()};
  std::vector<int> Refs;
  // The text with each reference written by `marker(paramIndex, occurrence)`.
  std::string Render(const std::function<std::string(int param, int occurrence)>& marker) const;
};

// Finds ":name" references outside quotes ('...', "...", [...], `...`) and
// comments; "::" (a PostgreSQL cast) and ":=" are left alone. `names`
// receives the distinct names in order of appearance.
TqvSQLText ParseSQLParams(std::string_view sql, std::vector<std::string>& names);

// The table a "select ... from T ..." statement reads, as written (quotes
// and schema kept); empty when the statement is no such select.
std::string ParseSelectTable(std::string_view sql);

// First keyword of a statement, lower case ("select", "insert", ...),
// skipping blanks, comments and opening parentheses.
std::string LeadingKeyword(std::string_view sql);
