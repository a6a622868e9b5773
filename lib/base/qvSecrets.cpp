#include "qvSecrets.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kMask = "***";

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsKeyChar(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '_'; }

// Closing quotes of messages (UTF-8 ” and ’) and the ASCII ones.
bool IsClosingQuoteAt(std::string_view s, size_t i) {
  if (s[i] == '"') return true;
  return s.size() - i >= 3 && s[i] == '\xE2' && s[i + 1] == '\x80' && (s[i + 2] == '\x9D' || s[i + 2] == '\x99');
}

// Whether the text around `at` has ';' between its keywords (ODBC): anywhere
// in it, or in a message anywhere in the line of `at`. A password that is the
// last keyword has no ';' after it, but the ones before it tell the form.
bool SemicolonAround(std::string_view s, size_t at, bool message) {
  auto lineBreak = [&](size_t j) { return message && (s[j] == '\n' || s[j] == '\r'); };
  for (size_t j = at; j < s.size() && !lineBreak(j); ++j)
    if (s[j] == ';') return true;
  for (size_t j = std::min(at, s.size()); j > 0 && !lineBreak(j - 1); --j)
    if (s[j - 1] == ';') return true;
  return false;
}

// Where a keyword's value that starts at `v` ends. Braced values ("{a;b}}c}",
// ODBC) and single-quoted ones ('a \' b', libpq) end at their closing mark; an
// unclosed one runs to the end, so nothing after the keyword is shown. A
// closing mark with more of the value after it ("{a}b") did not end the
// value: the rest is masked as a bare value. A bare value ends at ';', and
// at '&' only in a URL's query (`query`): an ODBC password may hold '&'. In
// a query, braces and quotes mean nothing: the value runs to its '&'.
size_t ValueEnd(std::string_view s, size_t v, bool message, bool query) {
  size_t n = s.size();
  auto endsBare = [&](size_t j) {
    if (s[j] == ';' || (query && s[j] == '&')) return true;
    return message && (s[j] == '\n' || s[j] == '\r' || IsClosingQuoteAt(s, j));
  };
  size_t j = v;
  if (!query && v < n && (s[v] == '{' || s[v] == '\'')) {
    const bool braced = s[v] == '{';
    size_t close = n;
    for (size_t k = v + 1; k < n; ++k) {
      if (braced) {
        if (s[k] != '}') continue;
        if (k + 1 < n && s[k + 1] == '}') {
          ++k;
          continue;
        }
      } else {
        if (s[k] == '\\') {
          ++k;
          continue;
        }
        if (s[k] != '\'') continue;
      }
      close = k + 1;
      break;
    }
    if (close >= n || endsBare(close)) return std::min(close, n);
    // After a blank, a libpq string goes on with its next keyword; but where
    // ';' separates the keywords (ODBC), a quote is an ordinary character,
    // and what follows a closing brace is still the value: it runs on to
    // the ';'.
    const bool blank = s[close] == ' ' || s[close] == '\t';
    if (blank && !SemicolonAround(s, close, message)) return close;
    j = close;
  }
  while (j < n && !endsBare(j)) ++j;
  return j;
}

// The parts of a text to hide, as [from, to) offsets; an empty one still
// shows the mask ("PWD=;" -> "PWD=***;").
using TRanges = std::vector<std::pair<size_t, size_t>>;

// The value of every "KEY=value" whose key names a password.
void AddKeywordValues(std::string_view s, bool message, TRanges& ranges) {
  size_t n = s.size(), i = 0;
  while (i < n) {
    if (!IsKeyChar(s[i]) || (i > 0 && IsKeyChar(s[i - 1]))) {
      ++i;
      continue;
    }
    size_t k = i;
    while (k < n && IsKeyChar(s[k])) ++k;
    size_t eq = k;
    while (eq < n && s[eq] == ' ') ++eq;
    if (eq < n && s[eq] == '=' && IsPasswordKeyword(std::string(s.substr(i, k - i)))) {
      size_t v = eq + 1;
      while (v < n && s[v] == ' ') ++v;
      size_t end = ValueEnd(s, v, message, i > 0 && (s[i - 1] == '?' || s[i - 1] == '&'));
      ranges.emplace_back(v, end);
      i = end;
    } else {
      i = k;
    }
  }
}

// The password of a URL's user part ("user:PASSWORD@host"). The user name
// holds neither ':' nor '@', so the password runs from the first ':' of the
// user part to the last '@': a password with '@' in it is masked whole.
void AddUserPassword(std::string_view url, size_t offset, TRanges& ranges) {
  size_t n = url.size(), start = 0;
  bool authority = false;
  if (size_t p = url.find("://"); p != std::string_view::npos) {
    start = p + 3;
    authority = true;
  } else if (n > 0 && IsAsciiAlpha(url[0])) {
    // "scheme:/..." or "scheme:KEY=..."; anything else is read from its start
    size_t c = 1;
    while (c < n && (IsKeyChar(url[c]) || url[c] == '+' || url[c] == '.' || url[c] == '-')) ++c;
    if (c < n && url[c] == ':') {
      size_t after = c + 1;
      if (after < n && url[after] == '/') {
        start = after;
        while (start < n && url[start] == '/') ++start;
      } else {
        size_t k = after;
        while (k < n && (IsKeyChar(url[k]) || url[k] == ' ')) ++k;
        if (k > after && k < n && url[k] == '=') return;  // a keyword string
      }
    }
  }
  if (start < n && url[start] == '[') return;  // an IPv6 host, no user part
  size_t u = start;
  while (u < n && url[u] != ':' && url[u] != '@') ++u;
  if (u >= n || url[u] == '@') return;
  size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < u) {
    // "scheme://user:PASSWORD" with the host left out: what follows the ':'
    // is a port only when it is digits
    if (!authority) return;
    size_t end = u + 1;
    while (end < n && url[end] != '/' && url[end] != '?') ++end;
    bool port = end > u + 1;
    for (size_t i = u + 1; i < end; ++i) port = port && IsAsciiDigit(url[i]);
    if (!port) ranges.emplace_back(offset + u + 1, offset + end);
    return;
  }
  ranges.emplace_back(offset + u + 1, offset + at);
}

// The text with its ranges masked. Each scan marks what it finds in the text
// as given, so one mask never breaks what another scan reads (an escape in
// a quoted value, the '@' that ends a URL's password); overlapping and
// touching ranges make one mask.
std::string ApplyMasks(std::string_view s, TRanges ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t i = 0; i < ranges.size();) {
    size_t from = ranges[i].first, to = ranges[i].second;
    for (++i; i < ranges.size() && ranges[i].first <= to; ++i) to = std::max(to, ranges[i].second);
    out.append(s.substr(pos, from - pos));
    out.append(kMask);
    pos = to;
  }
  out.append(s.substr(pos));
  return out;
}

// Length of the word separator at `i` in a message (white space or a quote
// mark), 0 when none.
size_t SeparatorAt(std::string_view s, size_t i) {
  char c = s[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'') return 1;
  if (s.size() - i >= 3 && c == '\xE2' && s[i + 1] == '\x80' && s[i + 2] >= '\x98' && s[i + 2] <= '\x9D') return 3;
  return 0;
}

}  // namespace

bool IsPasswordKeyword(const std::string& key) {
  std::string lower;
  for (char c : key) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.find("passw") != std::string::npos || lower.find("pwd") != std::string::npos || lower == "pass";
}

std::string MaskConnectionText(const std::string& urlOrConnectionString) {
  TRanges ranges;
  AddKeywordValues(urlOrConnectionString, false, ranges);
  AddUserPassword(urlOrConnectionString, 0, ranges);
  return ApplyMasks(urlOrConnectionString, std::move(ranges));
}

std::string MaskPasswords(const std::string& message) {
  std::string_view s = message;
  TRanges ranges;
  AddKeywordValues(s, true, ranges);
  size_t i = 0, n = s.size();
  while (i < n) {
    if (size_t sep = SeparatorAt(s, i)) {
      i += sep;
      continue;
    }
    size_t j = i;
    while (j < n && SeparatorAt(s, j) == 0) ++j;
    std::string_view word = s.substr(i, j - i);
    if (word.find("://") != std::string_view::npos ||
        (word.find('@') != std::string_view::npos && word.find(':') != std::string_view::npos))
      AddUserPassword(word, i, ranges);
    i = j;
  }
  return ApplyMasks(s, std::move(ranges));
}
