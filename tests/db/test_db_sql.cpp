// Text the database layer reads and writes without a database: statement
// parameters, the table of a select, the SQL Server statements, ODBC
// connection strings, database URLs and value conversions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qvCodePage.h"
#include "qvDBText.h"
#include "qvDBUrl.h"
#include "qvDataSet.h"
#include "qvPGDB.h"
#include "qvSqlDialect.h"

namespace {

// Each parameter is rendered as a 1-based $n. The names vector receives each distinct name once,
// in order of first appearance; in the first case ":a" and ":A" both become $1 and only "a" is
// listed. The render callback's second argument is ignored.
std::string Marked(const std::string& sql, std::vector<std::string>& names) {
  TqvSQLText t = ParseSQLParams(sql, names);
  return t.Render([](int p, int) { return "$" + std::to_string(p + 1); });
}

// Text inside single quotes, double quotes, brackets, backticks, line comments and block comments
// is never scanned for parameters. A doubled colon cast, ":=" and a bare ":" are also left as
// written.
TEST(SqlParams, FoundOutsideQuotesAndComments) {
  struct Case {
    std::string Sql, Rendered, Names;
  } cases[] = {
      {"select * from t where a = :a and b = :B or c = :A", "select * from t where a = $1 and b = $2 or c = $1", "a,B"},
      {"select ':x', \":y\", [:z], `:w` from t", "select ':x', \":y\", [:z], `:w` from t", ""},
      {"select a::int, b := 1 -- :c\n/* :d */ from t", "select a::int, b := 1 -- :c\n/* :d */ from t", ""},
      {"select 'it''s :not' + :yes", "select 'it''s :not' + $1", "yes"},
      {"insert into t values (:名称, :v1)"_ansi, "insert into t values ($1, $2)", "名称,v1"_ansi},
      // A GB18030 trail byte 0x5D (']') or 0x27 is no quote: "\x81\x5D" stays one character.
      {"select [a\x81]] ] from t where x = :p", "select [a\x81]] ] from t where x = $1", "p"},
      {"select : from t", "select : from t", ""},
  };
  // Each case is checked twice: once for the rendered text and once for the order of the names.
  for (const Case& c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(Marked(c.Sql, names), c.Rendered) << c.Sql;
    std::string joined;
    // The names are joined with commas, so no parameters gives "" and matches the empty Names of a
    // case.
    for (auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    EXPECT_EQ(joined, c.Names) << c.Sql;
  }
}

// ParseSelectTable returns the table after the outer FROM with its quoting kept. It skips a
// subquery in the select list and stops before an alias, WHERE or ORDER BY. A non-select
// statement, or a select without FROM, gives "". LeadingKeyword skips blanks, comments and opening
// parentheses, and lowercases the word it finds.
TEST(SqlParams, SelectTableAndLeadingKeyword) {
  EXPECT_EQ(ParseSelectTable("select * from Customer"), "Customer");
  EXPECT_EQ(ParseSelectTable("  SELECT a, (select max(x) from other) b FROM dbo.[My Table] where a = 1"),
            "dbo.[My Table]");
  EXPECT_EQ(ParseSelectTable("select * from \"Quoted\".\"T\" t"), "\"Quoted\".\"T\"");
  EXPECT_EQ(ParseSelectTable("select * from 表一 order by 1"_ansi), "表一"_ansi);
  EXPECT_EQ(ParseSelectTable("update t set a = 1"), "");
  EXPECT_EQ(ParseSelectTable("select 1"), "");
  EXPECT_EQ(LeadingKeyword("  /* c */ (Select 1)"), "select");
  EXPECT_EQ(LeadingKeyword("-- x\nCREATE table t"), "create");
}

// Inserts never carry OUTPUT (a table with a trigger refuses OUTPUT
// without INTO): the new row is read back by SCOPE_IDENTITY() in the same
// batch, which a trigger's own inserts leave alone.
TEST(SqlServerDialect, GeneratedStatements) {
  // QuoteName wraps a name in brackets and doubles every ']' inside it. For example, "a]b" becomes
  // "[a]]b]".
  TqvSqlServerDialect d;
  EXPECT_EQ(d.QuoteName("a]b"), "[a]]b]");
  // "\x81\x5D" is one double-byte character whose trail byte is ']'.
  EXPECT_EQ(d.QuoteName("x\x81\x5D"), "[x\x81\x5D]");
  struct Case {
    std::string Sql, Expected;
  } cases[] = {
      {d.InsertSQL("dbo.T", {"id", "name"}, true), "insert into dbo.T ([id], [name]) values (?, ?)"},
      {d.InsertSQL("T", {"name"}, false), "insert into T ([name]) values (?)"},
      {d.InsertReadBackSQL("dbo.T", {"code", "name"}, "id"),
       "insert into dbo.T ([code], [name]) values (?, ?);\nselect * from dbo.T where [id] = scope_identity()"},
      {d.InsertReadBackSQL("T", {}, "a]b"),
       "insert into T default values;\nselect * from T where [a]]b] = scope_identity()"},
      {d.InsertReadBackSQL("T", {"name"}, ""), "insert into T ([name]) values (?)"},
  };
  // The boolean passed to InsertSQL changes nothing for this dialect; both forms end at the values
  // list. InsertReadBackSQL with no columns uses "default values". With an empty key column it
  // falls back to the plain insert with no read-back select.
  for (const Case& c : cases) {
    EXPECT_EQ(c.Sql, c.Expected);
    // The search runs on the lowercased text, so no spelling of OUTPUT in any case can slip
    // through.
    EXPECT_EQ(AnsiLowerCase(c.Sql).find("output"), std::string::npos) << c.Sql;
  }
  EXPECT_EQ(d.SavepointSQL("qv_flush"), "save transaction qv_flush");
  EXPECT_EQ(d.RollbackToSavepointSQL("qv_flush"), "rollback transaction qv_flush");
  // This dialect has no statement for releasing a savepoint, and the test expects an empty text
  // for it.
  EXPECT_EQ(d.ReleaseSavepointSQL("qv_flush"), "");
  EXPECT_EQ(d.TruncateTableSQL("T"), "truncate table T");
}

// One text for every binding: each marks the references its own way.
TEST(SqlDialects, UpdateRowStatements) {
  // Unlike Marked, this renders the 0-based parameter index after the given mark.
  auto render = [](const TqvSQLText& sql, const std::string& mark) {
    return sql.Render([&](int param, int) { return mark + std::to_string(param); });
  };
  // The SET columns are numbered first and the key column last. Two columns give @0 and @1, then
  // the key is @2. SQLite quotes names in double quotes and doubles an embedded double quote.
  EXPECT_EQ(render(TqvSqlServerDialect().UpdateRowSQL("dbo.T", {"name", "a]b"}, "id"), "@"),
            "update dbo.T set [name] = @0, [a]]b] = @1 where [id] = @2");
  EXPECT_EQ(render(TqvSQLiteDialect().UpdateRowSQL("t", {"名称"_ansi}, "k\"ey"), "?"),
            "update t set \"名称\" = ?0 where \"k\"\"ey\" = ?1"_ansi);
}

// CreateSqlDialect chooses the dialect by the DBMS name. "SQLite" here gets a generic dialect:
// double-quoted names, '?' markers and no RETURNING. "PostgreSQL" keeps '?' markers but appends
// "returning *". Its InsertReadBackSQL returns that same single statement instead of a second
// select.
TEST(SqlDialects, ChosenByDbmsName) {
  EXPECT_STREQ(CreateSqlDialect("Microsoft SQL Server")->Name(), "Microsoft SQL Server");
  EXPECT_STREQ(CreateSqlDialect("PostgreSQL")->Name(), "PostgreSQL");
  auto generic = CreateSqlDialect("SQLite");
  EXPECT_FALSE(generic->SupportsReturning());
  EXPECT_EQ(generic->InsertSQL("T", {"a"}, true), "insert into T (\"a\") values (?)");
  EXPECT_EQ(CreateSqlDialect("PostgreSQL")->InsertSQL("T", {"a"}, true),
            "insert into T (\"a\") values (?) returning *");
  EXPECT_EQ(CreateSqlDialect("PostgreSQL")->InsertReadBackSQL("T", {"a"}, "id"),
            "insert into T (\"a\") values (?) returning *");
}

// The native bindings number their parameters.
TEST(SqlDialects, NativeBindingsNumberTheirParameters) {
  // The libpq dialect numbers its markers $1, $2, … With no columns and no returning it emits
  // "insert into T default values".
  TqvLibpqDialect pg;
  EXPECT_EQ(pg.InsertSQL("T", {"a", "b"}, true), "insert into T (\"a\", \"b\") values ($1, $2) returning *");
  EXPECT_EQ(pg.InsertSQL("T", {}, false), "insert into T default values");
  EXPECT_EQ(pg.TruncateTableSQL("T"), "truncate table T");
  // The SQLite dialect supports RETURNING and uses ?1, ?2 markers. It has no truncate statement,
  // so it deletes every row instead.
  TqvSQLiteDialect lite;
  EXPECT_TRUE(lite.SupportsReturning());
  EXPECT_EQ(lite.InsertSQL("T", {"a\"b", "c"}, true), "insert into T (\"a\"\"b\", \"c\") values (?1, ?2) returning *");
  EXPECT_EQ(lite.InsertSQL("T", {}, true), "insert into T default values returning *");
  EXPECT_EQ(lite.TruncateTableSQL("T"), "delete from T");
}

// Options go in each driver's own keywords; a user's connection string is
// kept and completed with the login.
TEST(OdbcConnectionString, OptionsAndUsersOwnStrings) {
  // The options are semicolon-separated key=value pairs. login_timeout never reaches the
  // connection string; it is kept in LoginTimeout, which defaults to 15. An unknown key such as
  // driver, or an unknown encrypt value, throws EDatabaseError.
  TqvSqlServerOptions o =
      ParseSqlServerOptions("tds_version=7.4;encrypt=strict;trust_server_certificate=yes;login_timeout=5");
  EXPECT_EQ(o.LoginTimeout, 5);
  // For FreeTDS, "db:1433" is split into SERVER and PORT, encrypt is written as Encryption and
  // TDS_Version is added. trust_server_certificate is not emitted.
  EXPECT_EQ(BuildOdbcConnectionString("FreeTDS", "db:1433", "erp", "sa", "pw", o),
            "DRIVER={FreeTDS};SERVER=db;PORT=1433;DATABASE=erp;TDS_Version=7.4;Encryption=strict;UID=sa;PWD=pw;");
  // For the ODBC Driver 18 the server is kept as given, TDS_Version is omitted, and the Encrypt
  // and TrustServerCertificate keywords are used.
  EXPECT_EQ(BuildOdbcConnectionString("ODBC Driver 18 for SQL Server", "db\\INST", "erp", "sa", "pw", o),
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db\\INST;DATABASE=erp;Encrypt=strict;"
            "TrustServerCertificate=yes;UID=sa;PWD=pw;");
  EXPECT_EQ(ParseSqlServerOptions("").LoginTimeout, 15);
  EXPECT_THROW(ParseSqlServerOptions("encrypt=sometimes"), EDatabaseError);
  EXPECT_THROW(ParseSqlServerOptions("driver=x"), EDatabaseError);

  // UID and PWD are appended. The password contains ';' and '}', so it is braced with each '}'
  // doubled: "p;w}" becomes "{p;w}}}".
  EXPECT_EQ(CompleteOdbcConnectionString("DSN=erp;", "imp", "p;w}"), "DSN=erp;UID=imp;PWD={p;w}}};");
  // This string already names a uid, in other case and spacing, and the password is empty. Only a
  // closing semicolon is added.
  EXPECT_EQ(CompleteOdbcConnectionString("DSN=erp; uid = x", "imp", ""), "DSN=erp; uid = x;");
  using KV = std::vector<std::pair<std::string, std::string>>;
  // A braced value may hold ';', and "}}" inside it becomes "}". Keys and values are trimmed, and
  // "junk", which has no '=', is dropped.
  EXPECT_EQ(SplitOdbcConnectionString("Driver={A;B}}C};Server= h ;junk;PWD={x}"),
            (KV{{"Driver", "A;B}C"}, {"Server", "h"}, {"PWD", "x"}}));

  // These expectations show an "ODBC Driver … for SQL Server" entry chosen over "SQL Server" and
  // FreeTDS. An empty list falls back to "SQL Server".
  EXPECT_EQ(PickSqlServerDriver({"FreeTDS", "SQL Server", "ODBC Driver 17 for SQL Server"}),
            "ODBC Driver 17 for SQL Server");
  EXPECT_EQ(PickSqlServerDriver({"SQL Server", "ODBC Driver 18 for SQL Server"}), "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(PickSqlServerDriver({}), "SQL Server");
}

TEST(OdbcConnectionString, ValuesAreBracedAndPortsFollowTheDriver) {
  // With no options argument no option keywords appear. Values with ';', '}' or '=' are braced,
  // and so is "u x ", which has spaces. An empty database name drops DATABASE, and an empty
  // password is written as a bare "PWD=". A named instance or a comma port stays in SERVER.
  EXPECT_EQ(BuildOdbcConnectionString("FreeTDS", "db.local:1433", "erp", "sa", "p;w}x"),
            "DRIVER={FreeTDS};SERVER=db.local;PORT=1433;DATABASE=erp;UID=sa;PWD={p;w}}x};");
  EXPECT_EQ(BuildOdbcConnectionString("ODBC Driver 18 for SQL Server", "db,1500", "erp", "sa", "a=b;c"),
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db,1500;DATABASE=erp;UID=sa;PWD={a=b;c};");
  EXPECT_EQ(BuildOdbcConnectionString("FreeTDS", "host\\SQLEXPRESS", "", "u x ", ""),
            "DRIVER={FreeTDS};SERVER=host\\SQLEXPRESS;UID={u x };PWD=;");
}

TEST(DatabaseUrl, ParsesTheThreeForms) {
  struct Case {
    std::string Url;
    TDatabaseType Type;
    std::string Server, Database, User, Driver;
  } cases[] = {
      {"sqlite:data/demo.db", dtSqlite, "", "data/demo.db", "", ""},
      {"sqlite:///tmp/x.db", dtSqlite, "", "/tmp/x.db", "", ""},
      {"postgresql://imp@db.example:5433/erp", dtPostgres, "db.example:5433", "erp", "imp", ""},
      {"postgres://imp@[::1]/erp", dtPostgres, "[::1]", "erp", "imp", ""},
      {"mssql://sa@sql01:1433/ERP?driver=ODBC%20Driver%2018%20for%20SQL%20Server", dtMssql, "sql01,1433", "ERP", "sa",
       "ODBC Driver 18 for SQL Server"},
      {"mssql://sa@sql01/%E5%B8%90%E5%A5%97", dtMssql, "sql01", "帐套"_ansi, "sa", ""},
      {"mssql://sa@sql01\\SQLEXPRESS/ERP?tds_version=7.4&encrypt=yes&trust_server_certificate=TRUE&login_timeout=30",
       dtMssql, "sql01\\SQLEXPRESS", "ERP", "sa", ""},
      {"odbc:DSN=erp;UID=imp", dtOdbc, "DSN=erp;UID=imp", "", "", ""},
      {"odbc:Driver={PostgreSQL Unicode};Server=127.0.0.1;Database=帐套", dtOdbc,
       "Driver={PostgreSQL Unicode};Server=127.0.0.1;Database=帐套"_ansi, "", "", ""},
  };
  for (const Case& c : cases) {
    TqvDBProfile p;
    ASSERT_NO_THROW(ParseDatabaseUrl(c.Url, p)) << c.Url;
    EXPECT_EQ(p.DatabaseType, c.Type) << c.Url;
    EXPECT_EQ(p.DatabaseServerName, c.Server) << c.Url;
    EXPECT_EQ(p.DatabaseName, c.Database) << c.Url;
    EXPECT_EQ(p.DatabaseUserName, c.User) << c.Url;
    EXPECT_EQ(p.DatabaseDriver, c.Driver) << c.Url;
  }
  // The query keys other than driver become DatabaseOptions, each ending in ';', with TRUE
  // normalised to "yes".
  TqvDBProfile p;
  ParseDatabaseUrl(
      "mssql://sa@sql01\\SQLEXPRESS/ERP?tds_version=7.4&encrypt=yes&trust_server_certificate=TRUE"
      "&login_timeout=30",
      p);
  EXPECT_EQ(p.DatabaseOptions, "tds_version=7.4;encrypt=yes;trust_server_certificate=yes;login_timeout=30;");
}

TEST(DatabaseUrl, RefusesBadFormsAndPasswords) {
  // The refused URLs cover an unknown scheme, an empty path, a missing user or database, ports 0,
  // 99999 and "x", a password in the URL, unknown or invalid query keys, query options on
  // PostgreSQL, a bad percent escape, an empty odbc string, and odbc strings that carry a
  // password.
  for (const char* url :
       {"mysql://u@h/db", "sqlite:", "postgresql://h/db", "postgresql://u@h", "postgresql://u@h:0/db",
        "postgresql://u@h:99999/db", "postgresql://u@h:x/db", "postgresql://u:secret@h/db", "mssql://u@h/db?timeout=5",
        "postgresql://u@h/db%zz", "mssql://u@h/db?encrypt=maybe", "mssql://u@h/db?login_timeout=0",
        "mssql://u@h/db?tds_version=9", "postgresql://u@h/db?encrypt=yes", "odbc:", "odbc:DSN=erp;PWD=secret",
        "odbc:DSN=erp; password = {secret;x}"}) {
    TqvDBProfile p;
    try {
      ParseDatabaseUrl(url, p);
      ADD_FAILURE() << url << " accepted";
    } catch (const EqvError& e) {
      // The error message must quote the URL, except when the URL holds a password; the next check
      // keeps the password out of what() in every case.
      if (std::string(url).find("secret") == std::string::npos) {
        EXPECT_NE(e.Message().find(url), std::string::npos) << e.what();
      }
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << "the password is never echoed";
    }
  }
}

TEST(DatabaseUrl, PoolTakesThePasswordFromTheEnvironment) {
#ifdef _WIN32
  // An empty value given to _putenv_s removes the variable on Windows, matching unsetenv on the
  // other branch.
  _putenv_s("QV_DB_PASSWORD", "from-env");
  auto pool = CreateConnectionPoolFromUrl("postgresql://imp@127.0.0.1:1/erp");
  _putenv_s("QV_DB_PASSWORD", "");
#else
  setenv("QV_DB_PASSWORD", "from-env", 1);
  auto pool = CreateConnectionPoolFromUrl("postgresql://imp@127.0.0.1:1/erp");
  unsetenv("QV_DB_PASSWORD");
#endif
  // The variable is already removed when Refresh runs, yet the password must still be "from-env".
  // It is therefore captured when the pool is created, not read again later.
  TqvDBProfile* profile = pool->Factory().GetProfile("");
  profile->Refresh();
  EXPECT_EQ(profile->DatabasePassword, "from-env");
  EXPECT_EQ(profile->DatabaseServerName, "127.0.0.1:1");
#ifdef _WIN32
  EXPECT_EQ(pool->Factory().ClassName(), "TqvSDACConnectionFactory");  // PostgreSQL through ODBC
#else
  EXPECT_EQ(pool->Factory().ClassName(), "TqvPGConnectionFactory");
#endif
}

// Both ':' and ',' separate the port. Brackets around an IPv6 host are stripped. A backslash
// instance name stays in the host and leaves the port empty.
TEST(ServerName, SplitsHostAndPort) {
  std::string h, p;
  SplitServerName("db:5432", h, p);
  EXPECT_EQ(h + "|" + p, "db|5432");
  SplitServerName("db,1433", h, p);
  EXPECT_EQ(h + "|" + p, "db|1433");
  SplitServerName("[::1]:5432", h, p);
  EXPECT_EQ(h + "|" + p, "::1|5432");
  SplitServerName("host\\inst", h, p);
  EXPECT_EQ(h + "|" + p, "host\\inst|");
}

// Numbers going into integers round half to even, so 2.5 gives 2 and 3.5 gives 4; true gives 1.
// String fields receive the text of the value, and a date becomes its ISO date. Date and time
// numbers pass unchanged, and null stays null. True into a date-time throws EConvertError.
TEST(FieldValues, NonTextIsConvertedToTheFieldsKind) {
  EXPECT_EQ(CoerceToFieldType(ftInteger, TqvVariant(2.5)), TqvVariant(2)) << "half to even";
  EXPECT_EQ(CoerceToFieldType(ftInteger, TqvVariant(3.5)), TqvVariant(4));
  EXPECT_EQ(CoerceToFieldType(ftInteger, TqvVariant(true)), TqvVariant(1));
  EXPECT_EQ(CoerceToFieldType(ftString, TqvVariant(1.5)), TqvVariant("1.5"));
  EXPECT_EQ(CoerceToFieldType(ftString, TqvVariant::FromDateTime(EncodeDate(2024, 1, 2))), TqvVariant("2024-01-02"));
  // A number for a date is a workbook day number, which the binding reads
  // in the workbook's date system.
  EXPECT_EQ(CoerceToFieldType(ftDate, TqvVariant(45000)), TqvVariant(45000));
  EXPECT_EQ(CoerceToFieldType(ftTime, TqvVariant(0.5)), TqvVariant(0.5));
  EXPECT_EQ(CoerceToFieldType(ftBoolean, TqvVariant(0)), TqvVariant(false));
  EXPECT_EQ(CoerceToFieldType(ftInteger, TqvVariant("abc")), TqvVariant("abc")) << "text is the binding's to convert";
  EXPECT_TRUE(CoerceToFieldType(ftFloat, TqvVariant()).IsNull());
  EXPECT_THROW(CoerceToFieldType(ftDateTime, TqvVariant(true)), EConvertError);
}

// IsoDateTime prints milliseconds only when they are non-zero. ParseIsoDateTime accepts 'T' or a
// space, 2 to 6 fraction digits and a trailing "+08". Each of these parses back to 13:05:09.250,
// so the zone offset is not applied to the clock time.
TEST(DBText, IsoFormsAndUtf8) {
  TDateTime d = EncodeDate(2024, 2, 29);
  TDateTime t;
  ASSERT_TRUE(TryEncodeTime(13, 5, 9, 250, t));
  EXPECT_EQ(qvdb::IsoDateTime(d + t), "2024-02-29 13:05:09.250");
  EXPECT_EQ(qvdb::IsoDateTime(d), "2024-02-29 00:00:00");
  TDateTime back;
  for (const char* s : {"2024-02-29 13:05:09.25", "2024-02-29T13:05:09.250+08", "2024-02-29 13:05:09.250000"}) {
    ASSERT_TRUE(qvdb::ParseIsoDateTime(s, back)) << s;
    EXPECT_EQ(qvdb::IsoDateTime(back), "2024-02-29 13:05:09.250") << s;
  }
  // The refused texts are a day past the month's end, a two-digit year, hour 25, trailing
  // characters and an empty string.
  for (const char* s : {"2024-02-30", "24-01-01", "2024-01-01 25:00", "2024-01-01x", ""})
    EXPECT_FALSE(qvdb::ParseIsoDateTime(s, back)) << s;
  // FloatToWire writes the shortest text that reads back to the same double: 0.1 gives "0.1" and
  // 1e300 gives "1e+300".
  EXPECT_EQ(qvdb::FloatToWire(0.1), "0.1");
  EXPECT_EQ(qvdb::FloatToWire(1e300), "1e+300");
  // The fast table agrees with the general converter, also around
  // four-byte characters.
  std::string ansi = "a誠中文\t"_ansi + Utf8ToAnsi("\xF0\x9F\x98\x80") + "z";
  std::string out;
  qvdb::AppendAnsiAsUtf8(out, ansi);
  EXPECT_EQ(out, AnsiToUtf8(ansi));
  out.clear();
  // A lone lead byte with no trail byte cannot be converted, so it throws instead of being copied.
  EXPECT_THROW(qvdb::AppendAnsiAsUtf8(out, "\x81"), EConvertError);
}

}  // namespace
