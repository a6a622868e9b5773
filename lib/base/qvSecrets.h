// Passwords never reach a message: every text shown to people, written to
// stderr or to a log passes through these first.
//
// Masked ("***") are the password of a URL's user part
// ("scheme://user:PASSWORD@host", the password may hold '@', ':' or '/'),
// the value of every password keyword ("password=", "PWD=", "sslpassword=",
// "passwd=", any case) of a query string, an ODBC connection string
// ("PWD={a;b}}c}") or a libpq keyword string ("password='a b'"), and the
// same in malformed URLs ("postgresql:/u:pw@h", "u:pw@host/db"). When a
// form is ambiguous, more is masked rather than less.
#pragma once

#include <string>

// One URL or connection string, the whole text (the --db value): masked
// exactly, whatever characters the password holds.
std::string MaskConnectionText(const std::string& urlOrConnectionString);

// Any message: the URLs and connection strings inside it are masked. A URL
// in a message ends at white space or a quote; a keyword's value at ';',
// '&', a line end or a closing quote.
std::string MaskPasswords(const std::string& message);

// True for a keyword that names a password ("password", "PWD", "Passwd",
// "sslpassword"...), in any case.
bool IsPasswordKeyword(const std::string& key);
