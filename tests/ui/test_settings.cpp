// The settings store: where it lives, booleans and integers as other
// programs write them, nested sections, enciphered values and write failures.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvIni.h"
#include "ui_main.h"

namespace {

// Each test runs with a fresh temporary folder as the settings folder. The folder in use before
// the test is saved in Previous and put back in TearDown, so later tests and the program-wide
// store see the location they had before.
class SettingsTest : public ::testing::Test {
 protected:
  // The temporary folder must exist before it becomes the settings folder. The old folder is read
  // before the switch, otherwise TearDown would restore the temporary one.
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Previous = SettingsDirectory();
    SetSettingsDirectory(Dir.path());
  }
  void TearDown() override { SetSettingsDirectory(Previous); }
  // This is where the default store is expected to live under the temporary folder. It is written
  // with forward slashes, so tests compare it to Location() through QDir::toNativeSeparators.
  QString File() const { return Dir.filePath(QStringLiteral("Tarvo/TarvoPlatform.ini")); }

  QTemporaryDir Dir;
  QString Previous;
};

// The default store reports File() as its location and so does StoreLocation(). The first write
// creates the file. A path holding non-ASCII text, given in the ANSI code page through _ansi,
// reads back byte for byte.
TEST_F(SettingsTest, TheDefaultKeyIsAnIniFileInTheSettingsFolder) {
  TqvIni ini;
  EXPECT_EQ(ini.Location(), QDir::toNativeSeparators(File()));
  EXPECT_EQ(StoreLocation(), ini.Location());
  ini.WriteString("ProfileImport\\demo.xml", "DataFileName", "D:\\数据\\a.xls"_ansi);
  EXPECT_TRUE(QFile::exists(File()));
  EXPECT_EQ(ini.ReadString("ProfileImport\\demo.xml", "DataFileName", ""), "D:\\数据\\a.xls"_ansi);
}

// A section name with a backslash becomes nested groups in the INI file. Before the write neither
// level exists. After it, the parent and the full path both exist, and raw QSettings sees
// "demo.xml" as the only child of "ProfileImport". The stored true reads as the text "1".
TEST_F(SettingsTest, ASectionWithBackslashesIsNestedOnTheFirstWrite) {
  TqvIni ini;
  EXPECT_FALSE(ini.SectionExists("ProfileImport"));
  ini.WriteBool("ProfileImport\\demo.xml", "SaveIni", true);
  EXPECT_TRUE(ini.SectionExists("ProfileImport"));
  EXPECT_TRUE(ini.SectionExists("ProfileImport\\demo.xml"));
  QSettings raw(File(), QSettings::IniFormat);
  raw.beginGroup(QStringLiteral("ProfileImport"));
  EXPECT_EQ(raw.childGroups(), QStringList{QStringLiteral("demo.xml")});
  raw.beginGroup(QStringLiteral("demo.xml"));
  EXPECT_EQ(raw.value(QStringLiteral("SaveIni")).toString(), QStringLiteral("1"));
}

// A key made of more parts than Software\Tarvo\TarvoPlatform still maps to
// Tarvo/TarvoPlatform.ini, and the extra part "Database" acts as a section prefix. So an empty
// section on the Database store is the "Database" section of the default store.
// Software\Maker\Tool maps to Maker/Tool.ini in the same folder.
TEST_F(SettingsTest, FurtherKeyPartsAreSectionsOfTheSameFile) {
  TqvIni database("Software\\Tarvo\\TarvoPlatform\\Database");
  EXPECT_EQ(database.Location(), QDir::toNativeSeparators(File()));
  database.WriteString("", "DatabaseServerName", "(local)");
  TqvIni root;
  EXPECT_EQ(root.ReadString("Database", "DatabaseServerName", ""), "(local)");
  EXPECT_EQ(database.ReadString("", "DatabaseServerName", ""), "(local)");
  TqvIni other("Software\\Maker\\Tool");
  EXPECT_EQ(other.Location(), QDir::toNativeSeparators(Dir.filePath(QStringLiteral("Maker/Tool.ini"))));
}

// ReadBool treats any stored integer other than 0 as true, as shown by "1", 1 and "7". "0" reads
// as false. An absent key or a non-numeric text such as "yes" returns the caller's default, which
// each case checks with both default values.
TEST_F(SettingsTest, BooleansAndIntegersReadAsOtherProgramsWriteThem) {
  TqvIni ini;
  ini.WriteString("S", "text1", "1");
  ini.WriteInteger("S", "number1", 1);
  ini.WriteString("S", "text0", "0");
  ini.WriteString("S", "text7", "7");
  ini.WriteString("S", "junk", "yes");
  struct Case {
    const char* name;
    bool def;
    bool expected;
  };
  for (Case c : {Case{"text1", false, true}, Case{"number1", false, true}, Case{"text0", true, false},
                 Case{"text7", false, true}, Case{"absent", true, true}, Case{"absent", false, false},
                 Case{"junk", true, true}, Case{"junk", false, false}})
    EXPECT_EQ(ini.ReadBool("S", c.name, c.def), c.expected) << c.name << " default " << c.def;
  // A number value written by another program reads the same.
  {
    // The QSettings object is destroyed at the end of this block, which writes its value to the
    // file before the new store reads it.
    QSettings raw(File(), QSettings::IniFormat);
    raw.setValue(QStringLiteral("S/raw"), 1);
  }
  TqvIni again;
  EXPECT_TRUE(again.ReadBool("S", "raw", false));
  // WriteBool stores false as the text "0", so other programs reading it as an integer get 0.
  ini.WriteBool("S", "b", false);
  EXPECT_EQ(ini.ReadString("S", "b", ""), "0");
  // ReadInteger parses the text "7". For the non-numeric "yes" it falls back to the default, -3,
  // instead of returning 0.
  EXPECT_EQ(ini.ReadInteger("S", "text7", 0), 7);
  EXPECT_EQ(ini.ReadInteger("S", "junk", -3), -3);
}

TEST_F(SettingsTest, EncipheredValues) {
  TqvIni ini;
  ini.WriteEncryptedString("ProfileImport\\demo.xml", "Password", "口令 sa!"_ansi);
  const std::string stored = ini.ReadString("ProfileImport\\demo.xml", "Password", "");
  EXPECT_NE(stored, "口令 sa!"_ansi);
  // The stored text takes two characters per plaintext byte plus two more. For an n-byte ANSI
  // string, the stored string has 2 + 2n characters.
  EXPECT_EQ(stored.size(), 2 + 2 * ("口令 sa!"_ansi).size());
  EXPECT_EQ(ini.ReadEncryptedString("ProfileImport\\demo.xml", "Password", ""), "口令 sa!"_ansi);
  EXPECT_EQ(ini.ReadEncryptedString("ProfileImport\\demo.xml", "Absent", ""), "");
  // The default passes through the cipher too: r = 0 leaves the bytes.
  EXPECT_EQ(ini.ReadEncryptedString("S", "Absent", "00616263"), "abc");
  // A stored value the cipher cannot read throws EqvError rather than returning the default.
  ini.WriteString("S", "Broken", "zz01");
  EXPECT_THROW(ini.ReadEncryptedString("S", "Broken", ""), EqvError);
}

// Each TqvIni() here is a new store object. With no Crypter section the key is "914586"; once
// Crypter/Key is written, the next store object uses that value.
TEST_F(SettingsTest, TheCipherKeyIsASetting) {
  EXPECT_EQ(TqvIni().Crypter().Key(), "914586");
  TqvIni().WriteString("Crypter", "Key", "123456");
  EXPECT_EQ(TqvIni().Crypter().Key(), "123456");
}

// Creating a plain file named Tarvo means the store's folder cannot be made. Reads still succeed
// and return the caller's defaults, while a write throws EqvError.
TEST_F(SettingsTest, AStoreThatCannotBeWrittenReadsDefaultsAndFailsWrites) {
  // A file where the store's folder would have to be.
  QFile blocker(Dir.filePath(QStringLiteral("Tarvo")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TqvIni ini;
  EXPECT_EQ(ini.ReadString("S", "n", "def"), "def");
  EXPECT_TRUE(ini.ReadBool("S", "b", true));
  try {
    ini.WriteString("ProfileImport\\demo.xml", "UserName", "sa");
    FAIL() << "the write must fail";
  } catch (const EqvError& e) {
    // The message is in the ANSI code page. It is converted to UTF-8 because the searched literals
    // in this file are UTF-8.
    const std::string m = AnsiToUtf8(e.Message());
    EXPECT_NE(m.find("ProfileImport\\demo.xml\\UserName"), std::string::npos) << m;
    EXPECT_NE(m.find("TarvoPlatform.ini"), std::string::npos) << m;
  }
}

// This test uses no fixture, so it sees the program-wide store rather than a per-test folder.
// Settings() returns one object every time. It lives under TestDir(), and its broadcast address is
// the loopback address set up for the test run.
TEST(ProgramSettings, OneStoreInTheTestFolder) {
  EXPECT_EQ(&Settings(), &Settings());
  EXPECT_TRUE(Settings().Location().startsWith(QDir::toNativeSeparators(TestDir())));
  EXPECT_EQ(Settings().ReadString("ServerProgress", "BroadcastAddress", ""), "127.0.0.1");
}

}  // namespace
