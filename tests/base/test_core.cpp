// Text conversion, errors, Format, real-to-text, dates, variants, containers.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cstdio>
#include <random>
#include <cstring>
#include <cmath>

#include "qvClasses.h"
#include "qvCodePage.h"
#include "qvDateTime.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvVariant.h"

TEST(CodePage, RoundTripsAndRejectsInvalidBytes) {
  std::string ansi = "数据导入向导 ABC"_ansi;
  EXPECT_EQ(ansi.substr(0, 2), "\xCA\xFD");  // 数 in GBK
  EXPECT_EQ(AnsiToUtf8(ansi), "数据导入向导 ABC");
  EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(ansi)), ansi);
  // The UTF-16 surrogate pair and the four-byte UTF-8 form must both give the same ANSI bytes, so
  // neither path drops the character.
  EXPECT_EQ(Utf16ToAnsi(u"\U0001F600"), Utf8ToAnsi("\U0001F600"));  // beyond GBK, still kept
  // Strict conversions raise EConvertError on a stray 0xFF byte, a UTF-8 lead byte with no
  // continuation, and an unpaired high surrogate.
  EXPECT_THROW(AnsiToUtf8("ab\xFF"), EConvertError);
  EXPECT_THROW(Utf8ToAnsi("\xC3"), EConvertError);
  EXPECT_THROW(Utf16ToAnsi(std::u16string(1, u'\xD800')), EConvertError);
  // CodePageToAnsi reads its bytes in the named code page, not the ANSI one, so 0xE9 under 1252
  // equals the ANSI form of "café".
  EXPECT_EQ(CodePageToAnsi(1252, "caf\xE9"), Utf8ToAnsi("café"));
  EXPECT_THROW(CodePageToAnsi(936, "\x81"), EConvertError);
  // The lossy form puts U+FFFD (EF BF BD in UTF-8) in place of the bad byte and keeps the rest.
  // The literal is split so "b" is not read as part of the `\xFF` hex escape.
  EXPECT_EQ(AnsiToUtf8Lossy("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
}

// GB18030's exact bytes at the edges of its one-, two- and four-byte parts
// and of the BMP, both ways, and the offset a strict conversion names: the
// same whether iconv or the Win32 API (or, where code page 54936 is missing,
// code page 936 and the four-byte runs) does the work.
TEST(CodePage, Gb18030BytesAndErrorOffsets) {
  struct Char {
    const char* Utf8;
    std::string Ansi;
  };
  // Each pair is checked UTF-8 to ANSI, ANSI to UTF-8, and through UTF-16, so both conversion
  // paths must agree byte for byte.
  for (const Char& c : std::vector<Char>{{"\u0080", "\x81\x30\x81\x30"},
                                         {"\u00A5", "\x81\x30\x84\x36"},
                                         {"\u00B7", "\xA1\xA4"},
                                         {"\u3000", "\xA1\xA1"},
                                         {"\u20AC", "\xA2\xE3"},
                                         {"\u6570", "\xCA\xFD"},
                                         {"\u4DB5", "\x82\x35\x87\x38"},
                                         {"\uFFE6", "\x84\x31\xA2\x34"},
                                         {"\uFFFF", "\x84\x31\xA4\x39"},
                                         {"\U00010000", "\x90\x30\x81\x30"},
                                         {"\U0010FFFF", "\xE3\x32\x9A\x35"}}) {
    EXPECT_EQ(Utf8ToAnsi(c.Utf8), c.Ansi) << c.Utf8;
    EXPECT_EQ(AnsiToUtf8(c.Ansi), c.Utf8) << c.Utf8;
    EXPECT_EQ(Utf16ToAnsi(Utf8ToUtf16(c.Utf8)), c.Ansi) << c.Utf8;
  }
  struct Bad {
    std::string Ansi;
    const char* Message;
  };
  // The offset is the index where the bad character starts, not where the fault is found. In
  // "ab\x81\x30\x81" the cut character starts at index 2, so the message says byte 2. In
  // "\xCA\x7F" it is the lead at 0.
  for (const Bad& c : std::vector<Bad>{{"ab\x81\x30\x81", "Invalid GB18030 text at byte 2"},  // cut short
                                       {"\xCA\xFD\xFF", "Invalid GB18030 text at byte 2"},
                                       {"x\x80", "Invalid GB18030 text at byte 1"},
                                       {"\xCA\x7F", "Invalid GB18030 text at byte 0"}}) {
    try {
      AnsiToUtf8(c.Ansi);
      // ADD_FAILURE, unlike FAIL, does not return, so the loop still checks the remaining cases.
      ADD_FAILURE() << "accepted " << AnsiToUtf8Lossy(c.Ansi);
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  try {
    // The first character takes three UTF-8 bytes, so the cut character after it starts at byte 3.
    Utf8ToAnsi("\u6570\xE6\x8D");
    ADD_FAILURE() << "accepted a cut UTF-8 character";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid UTF-8 text at byte 3");
  }
}

// Trail bytes that look like ASCII letters ("A" in 癆 B0 41, "a" in 癮
// B0 61) and four-byte characters whose bytes hold digits must never be
// split, folded or trimmed.
TEST(CodePage, TextStepsOverWholeCharacters) {
  // These trail bytes equal ASCII 'A' and 'a'. Byte-by-byte case folding would wrongly turn one
  // pair into the other.
  const std::string upperTrail = "\xB0\x41", lowerTrail = "\xB0\x61";  // 癆, 癮
  const std::string four = Utf8ToAnsi("\U0001F600");
  // The later cases rely on this character really being four bytes long.
  ASSERT_EQ(four.size(), 4u);
  struct Length {
    std::string Text;
    size_t Expected;
  };
  // AnsiCharLength gives the byte length of the character at the offset. Each malformed or cut
  // case here gives 1, so a scan still steps forward one byte.
  for (const Length& c : std::vector<Length>{{"a", 1},
                                             {upperTrail, 2},
                                             {four, 4},
                                             {"\x81", 1},          // lead byte at the end
                                             {"\x81\x7F", 1},      // not a trail byte
                                             {"\x81\x30\x81", 1},  // a four-byte character cut short
                                             {"\xFF\x41", 1}})
    EXPECT_EQ(AnsiCharLength(c.Text, 0), c.Expected) << AnsiToUtf8Lossy(c.Text);

  struct Same {
    std::string A, B;
    bool Expected;
  };
  // For each pair, SameAnsiText and equality after either case mapping must give the same answer.
  for (const Same& c : std::vector<Same>{{"FieldName", "fIELDnAME", true},
                                         {"a_b", "A_B", true},
                                         {"@", "`", false},  // differ only in bit 0x20, not letters
                                         {"[", "{", false},
                                         {upperTrail, lowerTrail, false},
                                         {"x" + upperTrail + "Y", "X" + upperTrail + "y", true},
                                         {four + "a", four + "A", true},
                                         {"abc", "abcd", false}}) {
    EXPECT_EQ(SameAnsiText(c.A, c.B), c.Expected) << AnsiToUtf8Lossy(c.A) << " / " << AnsiToUtf8Lossy(c.B);
    EXPECT_EQ(AnsiLowerCase(c.A) == AnsiLowerCase(c.B), c.Expected) << AnsiToUtf8Lossy(c.A);
    EXPECT_EQ(AnsiUpperCase(c.A) == AnsiUpperCase(c.B), c.Expected) << AnsiToUtf8Lossy(c.A);
  }
  // Letters around the trail byte change case while the trail byte itself stays as it is.
  EXPECT_EQ(AnsiUpperCase("ab" + lowerTrail + "c"), "AB" + lowerTrail + "C");
  EXPECT_EQ(AnsiLowerCase("AB" + upperTrail + "C"), "ab" + upperTrail + "c");
  std::string out = "k:";
  // The upper-cased text is added after what `out` already holds. The four-byte character is
  // copied unchanged.
  AppendAnsiUpperCase(out, "x" + four);
  EXPECT_EQ(out, "k:X" + four);

  // Leading and trailing spaces and control bytes such as \x01 and \x1F are trimmed. The inner
  // space stays.
  EXPECT_EQ(TrimBlanks(" \t\r\n" + upperTrail + " x\x01\x1F "), upperTrail + " x");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks(lowerTrail), lowerTrail) << "a trail byte is no blank";
}

TEST(Errors, MessageIsAnsiAndWhatIsUtf8) {
  // Message() keeps the ANSI bytes given, while what() yields UTF-8 for code that only knows
  // std::exception.
  EqvError e("帐套导入配置文件加载失败：%s"_ansi);
  EXPECT_EQ(e.Message(), "帐套导入配置文件加载失败：%s"_ansi);
  EXPECT_STREQ(e.what(), "帐套导入配置文件加载失败：%s");
  try {
    Abort();
    FAIL();
  } catch (const EAbort& a) {
    EXPECT_STREQ(a.ClassName(), "EAbort");
  }
  // A standard exception's UTF-8 what() comes back as ANSI.
  EXPECT_EQ(ExceptionMessage(std::runtime_error("中")), "中"_ansi);
}

TEST(Format, Conversions) {
  // Worked cases: "%0.0n" rounds halves away from zero (1234.5 gives 1,235, -2.5 gives -3) and
  // "%.1f" of 9.96 carries into "10.0". "%f" defaults to two decimals, and 1.005 is stored just
  // below 1.005, so it gives "1.00". "%u" of -1 wraps to 32 bits. "%.3d" pads digits after the
  // sign. "%1:s" picks an argument by index.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("%s=%d", "a", 5), "a=5"},
      {Format("%.4x", 0x3A8), "03A8"},
      {Format("%x", 255), "FF"},
      {Format("%0.0n", 1234567.4), "1,234,567"},
      {Format("%0.0n", 999.0), "999"},
      {Format("%0.0n", 1234.5), "1,235"},
      {Format("%0.0n", -2.5), "-3"},
      {Format("%.1f", 9.96), "10.0"},
      {Format("%0.0n", 999999.5), "1,000,000"},
      {Format("%.2n", -1234.567), "-1,234.57"},
      {Format("%0.*u", 6, 42u), "000042"},
      {Format("%0.*u", 3, 1234567u), "1234567"},
      {Format("%u", -1), "4294967295"},
      {Format("%5d|%-5d|", 42, 42), "   42|42   |"},
      {Format("%*d", 4, 7), "   7"},
      {Format("%.3d", -7), "-007"},
      {Format("%f", 1.005), "1.00"},
      {Format("%.1f", 0.25), "0.3"},
      {Format("%e", 1234.5), "1.23450000000000E+003"},
      {Format("%g", 0.5), "0.5"},
      {Format("%.3s", "abcdef"), "abc"},
      {Format("100%%"), "100%"},
      {Format("%1:s %0:s", "a", "b"), "b a"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ArgumentsThatDoNotFitRaise) {
  // A type mismatch, a missing argument, an unknown conversion and a trailing lone '%' all raise.
  // Unused extra arguments do not.
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s", 1), EConvertError);
  EXPECT_THROW(Format("%s %s", "one"), EConvertError);
  EXPECT_THROW(Format("%f", 1), EConvertError);
  EXPECT_THROW(Format("%q", 1), EConvertError);
  EXPECT_THROW(Format("abc %"), EConvertError);
  EXPECT_EQ(Format("%s", "extra args are ignored", 5), "extra args are ignored");
}

TEST(FloatToStr, ShortestWithFifteenDigits) {
  // At most 15 significant digits are kept, so 0.1+0.2 prints "0.3". Below 1E-4 and from 1E15 up
  // the exponent form is used, yet the 15-digit 123456789012345 stays plain.
  struct Case {
    double v;
    const char* want;
  } cases[] = {{0.5, "0.5"},       {3, "3"},           {0.0001, "0.0001"},
               {1e-5, "1E-5"},     {1.5e-7, "1.5E-7"}, {1e20, "1E20"},
               {0.1 + 0.2, "0.3"}, {-2.5, "-2.5"},     {123456789012345.0, "123456789012345"},
               {1e15, "1E15"},     {0.0, "0"},         {1.0 / 3, "0.333333333333333"},
               {-1e-10, "-1E-10"}};
  for (auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.want) << c.v;
}

// Text to number gives exactly what strtod gives for every decimal form,
// whichever path reads it, and refuses what is not a whole number.
TEST(StrToFloat, SameAsStrtodAndRefusesTheRest) {
  // The list includes leading blanks, a bare trailing or leading dot, more digits than a double
  // holds, overflow to infinity and underflow to zero. Each must match strtod.
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "+1.5",
                                    " 12",
                                    "\t7",
                                    "1.",
                                    ".5",
                                    "0.1",
                                    "0.3",
                                    "123456789012345",
                                    "9007199254740993",
                                    "1234567890123456789012",
                                    "0.0000000000000000000000001",
                                    "3.14159265358979323846",
                                    "1e5",
                                    "-2.5E-3",
                                    "1e999",
                                    "-1e999",
                                    "1e-999",
                                    "00012.3400",
                                    "999999999999999.9"};
  // A fixed seed makes every run test the same texts.
  std::mt19937_64 rnd(20081201);
  for (int i = 0; i < 20000; ++i) {
    // Money-like and measure-like decimals, and raw doubles printed long.
    std::uniform_int_distribution<int64_t> units(-99999999999, 99999999999);
    // Example: units 12345 with places 7 pads three zeros to "00012345", then puts the dot at
    // index 1, giving "0.0012345".
    int places = static_cast<int>(rnd() % 8);
    std::string digits = std::to_string(std::llabs(units(rnd)));
    if (places > 0) {
      if (digits.size() <= static_cast<size_t>(places)) digits.insert(0, places - digits.size() + 1, '0');
      digits.insert(digits.size() - places, ".");
    }
    texts.push_back((rnd() & 1 ? "-" : "") + digits);
    char buf[40];
    // A 53-bit mantissa is scaled down by up to 2^-59, and "%.17g" prints enough digits to name
    // that double exactly.
    std::snprintf(buf, sizeof buf, "%.17g",
                  std::ldexp(static_cast<double>(rnd() >> 11), -static_cast<int>(rnd() % 60)));
    texts.push_back(buf);
  }
  for (const std::string& t : texts) {
    // `got` starts at a sentinel. memcmp compares bit patterns, so "-0" must give negative zero,
    // which EXPECT_EQ would count equal to 0.
    double got = -12345, want = std::strtod(t.c_str(), nullptr);
    ASSERT_TRUE(TryStrToFloat(t, got)) << t;
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t << ": " << got << " vs " << want;
  }
  // Empty or sign-only text, hex, inf, nan, trailing letters and inner blanks are all refused.
  for (const char* bad : {"", " ", "-", ".", "1.2.3", "1e", "e5", "0x10", "inf", "nan", "12a", "1 2", "--1", "+-1"}) {
    double v = 0;
    EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
  }
}

TEST(DateTime, TextsAndMidnight) {
  TDateTime d = EncodeDate(2008, 5, 1);
  EXPECT_EQ(d, 39569);
  EXPECT_EQ(DateTimeToStr(d), "2008-05-01");
  EXPECT_EQ(DateTimeToStr(d + (13 * 3600 + 45 * 60) / 86400.0), "2008-05-01 13:45:00");
  EXPECT_EQ(DateToStr(0), "1899-12-30");
  EXPECT_EQ(TimeToStr(0.5), "12:00:00");
  TDateTime v;
  // Text without seconds parses and prints back with ":00". An impossible date such as Feb 30 is
  // refused.
  ASSERT_TRUE(TryStrToDateTime("2008-05-01 13:45", v));
  EXPECT_EQ(DateTimeToStr(v), "2008-05-01 13:45:00");
  EXPECT_FALSE(TryStrToDateTime("2008-02-30", v));
  EXPECT_FALSE(TryStrToDateTime("abc", v));
}

TEST(Variant, KindsAndConversions) {
  TqvVariant un, nul = TqvVariant::Null();
  EXPECT_TRUE(un.IsUnassigned());
  // Unassigned and Null are different kinds. Null reads as "" and 0.
  EXPECT_FALSE(un == nul);
  EXPECT_EQ(nul.AsString(), "");
  EXPECT_EQ(nul.AsFloat(), 0);
  EXPECT_TRUE(TqvVariant("").IsEmptyValue());
  EXPECT_FALSE(TqvVariant(0).IsEmptyValue());
  EXPECT_EQ(TqvVariant(2.5).AsString(), "2.5");
  // 2.5 rounds down to 2 and 3.5 up to 4, both to the even neighbour.
  EXPECT_EQ(TqvVariant(2.5).AsInt64(), 2);  // half to even
  EXPECT_EQ(TqvVariant(3.5).AsInt64(), 4);
  EXPECT_EQ(TqvVariant(" 12").AsInt64(), 12);
  EXPECT_EQ(TqvVariant("1.5e1").AsFloat(), 15);
  EXPECT_THROW(TqvVariant("abc").AsFloat(), EConvertError);
  EXPECT_EQ(TqvVariant::FromDateTime(39569).AsString(), "2008-05-01");
  EXPECT_TRUE(TqvVariant("TRUE").AsBoolean());
  // VarToIntDef gives the default for Null or unreadable text, but a boolean raises with the
  // message below.
  EXPECT_EQ(VarToIntDef(nul, 7), 7);
  EXPECT_EQ(VarToIntDef(TqvVariant("x1"), 7), 7);
  EXPECT_EQ(VarToIntDef(TqvVariant("42"), 7), 42);
  try {
    VarToIntDef(TqvVariant(true), 0);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "值“True”不能转为Int类型"_ansi);
  }
}

namespace {
// Counts live Counted objects, so the tests can see which container freed them.
int gAlive = 0;
struct Counted : TqvObject {
  Counted() { ++gAlive; }
  ~Counted() override { --gAlive; }
};
struct Table : TqvObject {
  // These macros give the class its metadata, which ClassMapAndStack uses through StaticClass,
  // InheritsFrom, Create and ClassName.
  QV_CLASS(Table, TqvObject)
};
struct SubTable : Table {
  QV_CLASS(SubTable, Table)
};
QV_IMPLEMENT_CLASS(Table, TqvObject)
QV_IMPLEMENT_CLASS(SubTable, Table)
}  // namespace

TEST(Containers, ObjectListOwnership) {
  {
    TqvObjectList list;
    list.Add(std::make_unique<Counted>());
    list.Add(std::make_unique<Counted>());
    list.Add(std::make_unique<Counted>());
    // An owning list frees an item on Delete (3 live becomes 2) and the rest when the list goes
    // out of scope (0).
    list.Delete(0);
    EXPECT_EQ(gAlive, 2);
    EXPECT_EQ(list.Count(), 2);
  }
  EXPECT_EQ(gAlive, 0);
  Counted a, b;
  {
    TqvObjectList list;
    // With ownership off the list frees nothing, so the stack objects a and b remain counted.
    list.OwnsObjects = false;
    list.Add(&a);
    list.Add(&b);
  }
  EXPECT_EQ(gAlive, 2);
}

TEST(Containers, MapsAreOrdinalAndReplace) {
  TqvMap m;
  TqvVariant v = 5;
  // A missing key sets the variant to Null, replacing the 5, and GetInteger gives 0.
  m.Get("missing", v);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(m.GetInteger("missing"), 0);
  m.Put("k", 1);
  // Putting an existing key replaces its value, so the count stays 1 and the text "2" reads as
  // integer 2.
  m.Put("k", "2");
  EXPECT_EQ(m.Count(), 1);
  EXPECT_EQ(m.GetInteger("k"), 2);

  TqvObjectMap om(true);
  om.Add("b", std::make_unique<Counted>());
  om.Add("a", std::make_unique<Counted>());
  // Keys are case-sensitive, so "B" and "b" are separate entries.
  Counted* first = om.Add("B", std::make_unique<Counted>());
  // The replaced object is still alive, so 4 are counted. The Find check shows the entry now holds
  // the new one.
  om.Add("B", std::make_unique<Counted>());  // replaced, not freed yet
  EXPECT_EQ(gAlive, 4);
  EXPECT_NE(om.Find("B"), first);
  std::vector<std::string> keys;
  om.GetKeys(&keys);
  // Keys come back in byte order, with 'B' before 'a'.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
  // A null output pointer is an assertion failure, not a silent no-op.
  EXPECT_THROW(om.GetKeys(nullptr), EAssertionFailed);
  // Table, Tables, table: capitals first, prefixes before extensions.
  TqvMap order;
  // The high-byte key sorts after every ASCII key, so bytes are compared unsigned.
  order.Put("table", 1), order.Put("Tables", 1), order.Put("Table", 1), order.Put("\xB1\xED", 1);
  std::vector<std::string> got;
  for (auto& [k, _] : order.Entries()) got.push_back(k);
  EXPECT_EQ(got, (std::vector<std::string>{"Table", "Tables", "table", "\xB1\xED"}));
}

TEST(Containers, ClassMapAndStack) {
  TqvClassMap cm;
  cm.Register("Table", Table::StaticClass());
  cm.Register("Tbl", Table::StaticClass());
  // The class map is case-sensitive too.
  EXPECT_EQ(cm.Find("table"), nullptr);
  EXPECT_EQ(cm.Find("Table"), &Table::StaticClass());
  // Two names map to this class and NameOf gives "Table". A class never registered, even a
  // subclass, gets "".
  EXPECT_EQ(cm.NameOf(Table::StaticClass()), "Table");
  EXPECT_EQ(cm.NameOf(SubTable::StaticClass()), "");
  try {
    // Registering a taken name raises, with the name repeated in the message.
    cm.Register("Table", Table::StaticClass());
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message(), "Table“Table”已被“Table”注册"_ansi);
  }
  EXPECT_TRUE(SubTable::StaticClass().InheritsFrom(Table::StaticClass()));
  EXPECT_FALSE(Table::StaticClass().InheritsFrom(SubTable::StaticClass()));
  // Create builds an instance from the metadata alone, and it reports its own class name.
  auto made = SubTable::StaticClass().Create();
  EXPECT_EQ(made->ClassName(), "SubTable");

  Table a, b;
  TqvObjectStack s;
  s.Push(&a);
  s.Push(&b);
  // Last pushed is first popped, and Peek does not remove the object.
  EXPECT_EQ(s.Peek(), &b);
  EXPECT_EQ(s.Pop(), &b);
  EXPECT_EQ(s.Pop(), &a);
  EXPECT_TRUE(s.IsEmpty());
}
