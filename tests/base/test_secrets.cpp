// Passwords in URLs and connection strings never reach a message.
#include <gtest/gtest.h>

#include "qvSecrets.h"

namespace {

struct MaskCase {
  const char* Text;
  const char* Shown;
};

TEST(MaskConnectionText, EveryPasswordBearingFormIsMasked) {
  const MaskCase cases[] = {
      {"postgresql://imp:s3cret@db/erp", "postgresql://imp:***@db/erp"},
      {"postgresql://imp:p@ss@db:5432/erp", "postgresql://imp:***@db:5432/erp"},
      {"postgresql://imp:a:b/c@d@db/erp", "postgresql://imp:***@db/erp"},
      {"postgresql://imp:s3cret@", "postgresql://imp:***@"},
      {"postgresql://imp:s3cret", "postgresql://imp:***"},
      {"postgresql://imp@db/erp?password=s3cret&sslmode=require",
       "postgresql://imp@db/erp?password=***&sslmode=require"},
      {"postgresql://imp@db/erp?sslmode=require&sslpassword=s3cret",
       "postgresql://imp@db/erp?sslmode=require&sslpassword=***"},
      {"mssql://sa@db/erp?PWD=s3cret", "mssql://sa@db/erp?PWD=***"},
      {"mssql://sa@db/erp?Password=s3%26cret", "mssql://sa@db/erp?Password=***"},
      {"postgresql:/imp:s3cret@db/erp", "postgresql:/imp:***@db/erp"},
      {"postgresql//imp:s3cret@db/erp", "postgresql//imp:***@db/erp"},
      {"imp:s3cret@db/erp", "imp:***@db/erp"},
      {"odbc:DSN=erp;UID=sa;PWD={p;w}}x@y};APP=qv", "odbc:DSN=erp;UID=sa;PWD=***;APP=qv"},
      {"odbc:Driver={FreeTDS};Server=db:1433;UID=sa@corp;Pwd=s3cret",
       "odbc:Driver={FreeTDS};Server=db:1433;UID=sa@corp;Pwd=***"},
      {"odbc:DSN=erp;PWD={never closed", "odbc:DSN=erp;PWD=***"},
      {"DRIVER={FreeTDS};SERVER=db;UID=sa;PWD = s3cret;", "DRIVER={FreeTDS};SERVER=db;UID=sa;PWD = ***;"},
      {"host=db password='s3 \\' cret' dbname=erp", "host=db password=*** dbname=erp"},
      // '&' belongs to an ODBC password; it ends a value only in a URL's query
      {"odbc:DSN=erp;UID=sa;PWD=ab&cd;APP=qv", "odbc:DSN=erp;UID=sa;PWD=***;APP=qv"},
      // a value that goes on after its closing brace or quote is masked on
      {"postgresql://imp@db/erp?password={ab}cd&sslmode=require",
       "postgresql://imp@db/erp?password=***&sslmode=require"},
      {"odbc:DSN=erp;PWD={ab}cd;APP=qv", "odbc:DSN=erp;PWD=***;APP=qv"},
      // in a URL's query, quotes and braces are part of the value
      {"mssql://sa@db/erp?PWD=' a' b&x=1", "mssql://sa@db/erp?PWD=***&x=1"},
      {"host=db password='ab'cd;x=1", "host=db password=***;x=1"},
      // with ';' between the keywords (ODBC) a quote is an ordinary character
      {"odbc:DSN=erp;UID=sa;Pwd='' x=y;APP=qv", "odbc:DSN=erp;UID=sa;Pwd=***;APP=qv"},
      {"odbc:DSN=erp;UID=sa;Pwd={a} b;APP=qv", "odbc:DSN=erp;UID=sa;Pwd=***;APP=qv"},
      // ... also when the password is the last keyword, with no ';' after it
      {"DRIVER={FreeTDS};SERVER=db;UID=sa;PASSWORD='x' y", "DRIVER={FreeTDS};SERVER=db;UID=sa;PASSWORD=***"},
      // a password that looks like a query with keywords is hidden whole (and
      // what its keyword would run on to with it)
      {"postgresql://imp:a?password=x&PWD={b}c@db/erp", "postgresql://imp:***"},
      {"postgresql://imp:pw@db/erp?password=x&sslmode=require",
       "postgresql://imp:***@db/erp?password=***&sslmode=require"},
      // nothing to hide: shown as given
      {"postgresql://imp@db:5432/erp?sslmode=require", "postgresql://imp@db:5432/erp?sslmode=require"},
      {"mssql://sa@db:1433/erp", "mssql://sa@db:1433/erp"},
      {"sqlite:C:/data/demo.db", "sqlite:C:/data/demo.db"},
      {"sqlite:///tmp/x.db", "sqlite:///tmp/x.db"},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(MaskConnectionText(c.Text), c.Shown) << c.Text;
}

TEST(MaskPasswords, MessagesKeepTheirWordsAndLoseThePasswords) {
  const MaskCase cases[] = {
      {"The following argument was not expected: postgresql://u:p@ss@h/db",
       "The following argument was not expected: postgresql://u:***@h/db"},
      {"数据库地址“postgresql://u@h/db?password=s3cret”无效：不支持的参数",
       "数据库地址“postgresql://u@h/db?password=***”无效：不支持的参数"},
      {"数据库地址“u:s3cret@h/db”无效", "数据库地址“u:***@h/db”无效"},
      {"连接失败：DSN=erp;UID=sa;PWD=s3cret;\n下一行", "连接失败：DSN=erp;UID=sa;PWD=***;\n下一行"},
      // a URL inside a quoted value does not end the value early
      {"connect: password='ftp://u:x\\' b@h' dbname=erp", "connect: password=*** dbname=erp"},
      // a quoted value holding ';' could be ODBC's, where quotes mean nothing:
      // the mask runs on to the end of the quoted text
      {"连接数据库“host=db password='\\' x;b' dbname=erp”失败", "连接数据库“host=db password=***”失败"},
      // a bare value may go on past a space: the rest of the line is hidden with it
      {"connect: host=db password=s3cret dbname=erp", "connect: host=db password=***"},
      {"数据导入成功：2 个表，32 行，费时 0.07 秒", "数据导入成功：2 个表，32 行，费时 0.07 秒"},
      {"第 3 行：单元格的值“a@b:c”无效，见 mssql://sa@db:1433/erp",
       "第 3 行：单元格的值“a@b:c”无效，见 mssql://sa@db:1433/erp"},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(MaskPasswords(c.Text), c.Shown) << c.Text;
}

TEST(IsPasswordKeyword, NamesOfPasswords) {
  for (const char* key : {"password", "PWD", "Passwd", "sslpassword", "pass"})
    EXPECT_TRUE(IsPasswordKeyword(key)) << key;
  for (const char* key : {"user", "UID", "driver", "passive_mode_x", "dbname"})
    EXPECT_FALSE(IsPasswordKeyword(key)) << key;
}

}  // namespace
