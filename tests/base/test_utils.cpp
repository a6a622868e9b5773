// Message boxes through the user-interface service, busy cursor, logging,
// text helpers, pinyin initials, the database-name check and the cipher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <set>

#include "qvCodePage.h"
#include "qvCrypter.h"
#include "qvDBUtils.h"
#include "qvErrors.h"
#include "qvHelpUtils.h"
#include "qvUtils.h"

namespace {

// Every test gets a fresh scripted service.
class UiTest : public ::testing::Test {
 protected:
  // The scripted service keeps every box it is shown, in order, so each test reads back what the
  // helpers asked for.
  TqvScriptedUserInterface ui;
  // Declared after ui, so it is built after ui and destroyed before it, and the service it
  // installs is uninstalled while ui still exists.
  TqvUserInterfaceScope scope{ui};

  // Only valid once at least one box has been shown; every use below follows a call that shows
  // one.
  const TqvMessageBox& Last() { return ui.Boxes().back(); }
};

}  // namespace

TEST_F(UiTest, CaptionsIconsAndButtons) {
  // Both texts are built with the same _ansi literal as the helpers' arguments, so the comparisons
  // happen in one encoding.
  const std::string sys = "系统提示"_ansi, title = "数据导入向导"_ansi;
  ShowInfo("a");  // no title yet: the fallback caption
  EXPECT_EQ(Last().Caption, sys);
  ui.SetApplicationTitle(title);

  struct Case {
    std::function<void()> call;
    std::string caption, text;
    TqvMsgButtons buttons;
    TqvMsgIcon icon;
  } cases[] = {
      {[] { ShowInfo("i"); }, title, "i", TqvMsgButtons::Ok, TqvMsgIcon::Information},
      {[] { ShowInfoFmt("%d rows", 3); }, title, "3 rows", TqvMsgButtons::Ok, TqvMsgIcon::Information},
      {[] { ShowError("e"); }, title, "e", TqvMsgButtons::Ok, TqvMsgIcon::Error},
      {[] { Confirm("cap", "q"); }, "cap", "q", TqvMsgButtons::YesNo, TqvMsgIcon::Question},
      {[] { ConfirmDefault("q"); }, sys, "q", TqvMsgButtons::YesNo, TqvMsgIcon::Question},
      {[] { ConfirmFmt("%s?", "go"); }, sys, "go?", TqvMsgButtons::YesNo, TqvMsgIcon::Question},
      {[] { ConfirmFmtCaption("c", "%.4x", 0x3A8); }, "c", "03A8", TqvMsgButtons::YesNo, TqvMsgIcon::Question},
      {[] { AskOkCancel("c", "t"); }, "c", "t", TqvMsgButtons::OkCancel, TqvMsgIcon::Error},
      {[] { AppAskOkCancel("t"); }, title, "t", TqvMsgButtons::OkCancel, TqvMsgIcon::Error},
      {[] {
         MsgBox("m", "t", {TqvMsgButtons::RetryCancel, TqvMsgIcon::Warning});
       },
       "m", "t", TqvMsgButtons::RetryCancel, TqvMsgIcon::Warning},
  };
  // Each case runs its call and then checks the newest box, so a call that showed no box would be
  // judged on the previous case's box.
  for (auto& c : cases) {
    c.call();
    EXPECT_EQ(Last().Caption, c.caption) << c.text;
    EXPECT_EQ(Last().Text, c.text);
    EXPECT_EQ(Last().Flags.Buttons, c.buttons) << c.text;
    EXPECT_EQ(Last().Flags.Icon, c.icon) << c.text;
  }
  // Eleven boxes: the one from the fallback check before the title was set, plus the ten cases.
  EXPECT_EQ(ui.Boxes().size(), 11u);

  // AppAskOkCancel takes the title as it is, even empty.
  ui.SetApplicationTitle("");
  AppAskOkCancel("t");
  EXPECT_EQ(Last().Caption, "");
  ShowError("e");
  // ShowError falls back to the system caption when the title is empty, whereas AppAskOkCancel
  // showed the empty caption just above.
  EXPECT_EQ(Last().Caption, sys);
}

TEST_F(UiTest, AnswersComeFromTheQueueThenTheResponderThenTheDefault) {
  // The three queued answers are taken first-in first-out: No makes ConfirmDefault false, Yes
  // makes Confirm true, and Cancel makes AskOkCancel false.
  ui.QueueAnswer(TqvMsgResult::No);
  ui.QueueAnswer(TqvMsgResult::Yes);
  ui.QueueAnswer(TqvMsgResult::Cancel);
  EXPECT_FALSE(ConfirmDefault("1"));
  EXPECT_TRUE(Confirm("c", "2"));
  EXPECT_FALSE(AskOkCancel("c", "3"));
  EXPECT_EQ(ui.PendingAnswers(), 0);
  // With the queue empty and no responder set, the default button answers: Yes for a Yes/No box
  // and OK for OK/Cancel.
  EXPECT_TRUE(ConfirmDefault("default button is Yes"));
  EXPECT_TRUE(AppAskOkCancel("default button is OK"));
  // The third flag picks the default button counting from 0, so 2 on Yes/No/Cancel selects Cancel.
  EXPECT_EQ(MsgBox("c", "t", {TqvMsgButtons::YesNoCancel, TqvMsgIcon::None, 2}), TqvMsgResult::Cancel);
  // The responder is asked only after the queue is used up, and it answers according to each box's
  // text.
  ui.SetResponder([](const TqvMessageBox& box) { return box.Text == "no" ? TqvMsgResult::No : TqvMsgResult::Yes; });
  EXPECT_FALSE(ConfirmDefault("no"));
  EXPECT_TRUE(ConfirmDefault("yes"));
}

TEST(UserInterface, HeadlessDefaultAnswersDefaultsAndScopesRestore) {
  // The service in place before the scope is kept so the test can check that the scope puts it
  // back.
  IqvUserInterface& before = UserInterface();
  {
    TqvHeadlessUserInterface headless;
    TqvUserInterfaceScope scope(headless);
    EXPECT_EQ(&UserInterface(), &headless);
    EXPECT_TRUE(Confirm("c", "t"));
    // Index 1 on Yes/No is No; index 7 on the next line is beyond Abort/Retry/Ignore and gives the
    // first button, Abort.
    EXPECT_EQ(MsgBox("c", "t", {TqvMsgButtons::YesNo, TqvMsgIcon::Question, 1}), TqvMsgResult::No);
    EXPECT_EQ(MsgBox("c", "t", {TqvMsgButtons::AbortRetryIgnore, TqvMsgIcon::None, 7}), TqvMsgResult::Abort);
    ASSERT_EQ(headless.Boxes().size(), 3u);
    CopyToClipboard("line 12");
    EXPECT_EQ(headless.ClipboardText(), "line 12");
    ShowHelp(nullptr, "qvProfileImport.chm::/excelError.htm");
    EXPECT_THAT(headless.HelpRequests(), ::testing::ElementsAre("qvProfileImport.chm::/excelError.htm"));
  }
  // Leaving the block destroys the scope, which puts the earlier service back.
  EXPECT_EQ(&UserInterface(), &before);
  // The program-wide default is headless too: it never blocks.
  EXPECT_EQ(MsgBox("c", "t", {TqvMsgButtons::OkCancel}), TqvMsgResult::Ok);
}

TEST_F(UiTest, SilentAbortHelpersShowThenAbort) {
  // Each helper shows its box before throwing EAbort; the count of three below proves that each
  // one showed exactly one box.
  EXPECT_THROW(InfoAbort("info"), EAbort);
  EXPECT_EQ(Last().Flags.Icon, TqvMsgIcon::Information);
  EXPECT_THROW(InfoFmtAbort("第%d行"_ansi, 2), EAbort);
  EXPECT_EQ(Last().Text, "第2行"_ansi);
  EXPECT_THROW(ErrorAbort("err"), EAbort);
  EXPECT_EQ(Last().Flags.Icon, TqvMsgIcon::Error);
  EXPECT_EQ(ui.Boxes().size(), 3u);
}

TEST_F(UiTest, LoggingGoesToTheInstalledHandlerOnly) {
  LogMessage("nobody listens");  // no handler: nothing happens
  std::vector<std::string> log;
  // SetOnLogMessage returns the handler it replaces; an empty one here means no other code had
  // installed a handler.
  TqvLogHandler old = SetOnLogMessage([&](const std::string& t) { log.push_back(t); });
  EXPECT_FALSE(old);
  LogMessage("a");
  LogMessageFmt("%s=%d", "b", 2);
  // The second argument of ShowError decides whether the text also goes to the log. Both calls
  // still show a box, which is why two boxes are counted.
  ShowError("shown and logged", true);
  ShowError("shown only", false);
  SetOnLogMessage(nullptr);
  LogMessage("after");
  // "nobody listens" and "after" are missing because no handler was installed when they were
  // logged.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b=2", "shown and logged"}));
  EXPECT_EQ(ui.Boxes().size(), 2u);
}

TEST_F(UiTest, BusyCursorNestsAndRecoversFromTooManyEnds) {
  using C = TqvCursor;
  // The counter nests, and only the changes from 0 to 1 and from 1 to 0 touch the cursor, so the
  // inner pair leaves Busy in place.
  BeginBusy();
  BeginBusy();
  EndBusy();
  EXPECT_EQ(ui.Cursor(), C::Busy);
  EndBusy();
  EXPECT_EQ(ui.Cursor(), C::Default);
  EndBusy();  // unmatched
  // An extra EndBusy takes the count below zero without a cursor change; the change list below has
  // only four entries.
  EXPECT_EQ(BusyCount(), -1);
  BeginBusy();  // starts again from 0 and shows the cursor
  EXPECT_EQ(BusyCount(), 1);
  EndBusy();
  // Expected changes: Busy and Default for the nested pair, then Busy and Default for the pair
  // after the reset.
  EXPECT_EQ(ui.CursorChanges(), (std::vector<C>{C::Busy, C::Default, C::Busy, C::Default}));
  ShowHourglass();
  EXPECT_EQ(ui.Cursor(), C::Hourglass);
  HideHourglass();
  EXPECT_EQ(ui.Cursor(), C::Default);
}

TEST(UserInterface, BusyCursorFallsBackToTheHourglass) {
  // A service whose Busy cursor fails to load, while every other cursor still goes through to the
  // headless one.
  struct NoBusyCursor : TqvHeadlessUserInterface {
    void SetCursor(TqvCursor c) override {
      if (c == TqvCursor::Busy) throw EqvError("cpBusy.ani unreadable");
      TqvHeadlessUserInterface::SetCursor(c);
    }
  } ui;
  TqvUserInterfaceScope scope(ui);
  BeginBusy();
  // BeginBusy catches the failure, shows the hourglass instead, and still counts the level, as the
  // count of 0 after EndBusy shows.
  EXPECT_EQ(ui.Cursor(), TqvCursor::Hourglass);
  EndBusy();
  EXPECT_EQ(ui.Cursor(), TqvCursor::Default);
  EXPECT_EQ(BusyCount(), 0);
}

TEST(Files, ProgramFolder) {
  std::string module = GetModuleName();
  std::string path = GetAppPath();
  ASSERT_FALSE(path.empty());
#ifdef _WIN32
  EXPECT_EQ(path.back(), '\\');
  // The folder is a prefix of the module name and ends in a separator, so adding a file name to it
  // gives a full path.
  EXPECT_EQ(module.rfind(path, 0), 0u);
  EXPECT_EQ(module.substr(path.size()), "test_base_utils.exe");
  EXPECT_EQ(BusyCursorFileName(), path + "cpBusy.ani");
  // Windows opens files by their UTF-16 names, whatever the ANSI code page.
  std::string chinese = "C:\\数据\\导入𠀀.xml"_ansi;
  // U+20000 lies outside the Basic Multilingual Plane, so this also checks a four-byte character
  // that becomes a UTF-16 surrogate pair.
  EXPECT_EQ(AnsiToPath(chinese).native(), L"C:\\数据\\导入\U00020000.xml");
#else
  EXPECT_EQ(path.back(), '/');
  EXPECT_EQ(module.rfind(path, 0), 0u);
  EXPECT_EQ(module.substr(path.size()), "test_base_utils");
  EXPECT_EQ(BusyCursorFileName(), path + "cpBusy.ani");
  std::string chinese = "/tmp/数据/导入.xml"_ansi;
  EXPECT_EQ(AnsiToPath(chinese).native(), "/tmp/数据/导入.xml");
#endif
  // Converting to a path and back must give back the same ANSI bytes on both platforms.
  EXPECT_EQ(PathToAnsi(AnsiToPath(chinese)), chinese);
}

TEST(TextHelpers, NumbersAndBlanks) {
  struct Case {
    const char* text;
    bool noLeadingZero, want;
  } numeric[] = {
      {"007", true, false},         {"0.7", true, true},   {"0", true, true},         {"1,234", false, true},
      {"1,2", false, false},        {"-1", false, true},   {"1-", false, false},      {" ", false, false},
      {"", false, false},           {"007", false, true},  {"-", false, false},       {"1.2.3", false, false},
      {" 1,234,567 ", false, true}, {"1e5", false, false}, {"12,345.6", false, true},
  };
  for (auto& c : numeric) EXPECT_EQ(IsNumeric(c.text, c.noLeadingZero), c.want) << '"' << c.text << '"';

  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\r\n"));
  EXPECT_FALSE(IsBlank(" x "));
  // Only space, tab, CR and LF count as blank; a vertical tab does not.
  EXPECT_FALSE(IsBlank("\v"));
  EXPECT_TRUE(IsNumberChars("-1.5"));
  EXPECT_TRUE(IsNumberChars("--"));  // the characters only
  // IsNumberChars allows '-' only at the start, while "--" passes; IsNumber also checks the form,
  // so it rejects "--".
  EXPECT_FALSE(IsNumberChars("1-2"));
  EXPECT_FALSE(IsNumberChars("1 2"));
  EXPECT_FALSE(IsNumber("--"));
  EXPECT_TRUE(IsNumber("-0.5"));
  // Positions count from 1 and give the first match; 0 means the character is not found.
  EXPECT_EQ(CharPos('b', "abcb"), 2);
  EXPECT_EQ(CharPos('z', "abc"), 0);

  EXPECT_EQ(RemoveThousandsSeparators(" 1,234,567 "), "1234567");
  // "1,2" is not a valid thousands grouping, so it comes back unchanged.
  EXPECT_EQ(RemoveThousandsSeparators("1,2"), "1,2");
  EXPECT_EQ(RemoveThousandsSeparators("12,345.6"), "12345.6");
  EXPECT_EQ(RemoveThousandsSeparators("\t1,2 "), "1,2");  // trimmed first, then too short
  EXPECT_EQ(RemoveThousandsSeparators("abcd"), "abcd");
}

TEST(TextHelpers, PaddingSlicingAndCaptions) {
  // A width of 0 gives six digits, so 42 becomes "000042". A value longer than the width is never
  // cut: 1234567 with width 3 stays whole.
  EXPECT_EQ(ZeroPad(42, 0), "000042");
  EXPECT_EQ(ZeroPad(1234567, 3), "1234567");
  EXPECT_EQ(ZeroPad(7, 2), "07");
  EXPECT_EQ(BoolToTF(true), "T");
  EXPECT_EQ(BoolToTF(false), "F");
  EXPECT_EQ(IIfVariant(true, 1, "b"), TqvVariant(1));
  EXPECT_EQ(IIfVariant(false, 1, "b"), TqvVariant("b"));
  EXPECT_EQ(LeftText("abc", 2), "ab");
  EXPECT_EQ(LeftText("abc", 6), "abc");
  EXPECT_EQ(LeftText("abc", 0), "");
  EXPECT_EQ(RightText("abc", 6), "abc");
  EXPECT_EQ(RightText("abc", 2), "bc");
  EXPECT_EQ(RightText("abc", 0), "");
  // A negative count gives an empty text, the same as a count of 0.
  EXPECT_EQ(RightText("abc", -1), "");

  EXPECT_EQ(StripAccelerator("导入文件(&F)"_ansi), "导入文件"_ansi);
  EXPECT_EQ(StripAccelerator(" 记住本次配置(&R) "_ansi), "记住本次配置"_ansi);
  EXPECT_EQ(StripAccelerator("数据库名"_ansi), "数据库名"_ansi);
  // The caption is trimmed and a trailing "(&X)" is removed. A text starting with '&' becomes
  // empty, but an '&' in the middle stays.
  EXPECT_EQ(StripAccelerator("&OK"), "");
  EXPECT_EQ(StripAccelerator("A&B"), "A&B");
}

TEST(TextHelpers, NewIdTextIsAnUpperCaseRandomGuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewIdText();
    ASSERT_EQ(id.size(), 36u);
    // std::regex: GoogleTest's own regular expressions on Windows know no [] or {}.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << id;
    seen.insert(id);
  }
  // All 100 draws differ.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Pinyin, Examples) {
  struct Case {
    std::string text;
    int maxLen;
    std::string want;
  } cases[] = {
      {"中国 ABC"_ansi, 0, "zgabc"},
      {"中国 ABC"_ansi, 3, "zgc"},
      {"中国 ABC"_ansi, 5, "zgabc"},
      {"中国 ABC"_ansi, 1, "c"},
      {"数据导入"_ansi, 0, "sjdr"},
      {"Ｘ１号"_ansi, 0, "x1h"},
      {"啊"_ansi, 0, "a"},
      {"座"_ansi, 0, "z"},
      {" 　。、《》“”【】…"_ansi, 0, ""},  // spaces and Chinese punctuation (symbol rows)
      {"  　。"_ansi, 3, ""},
      {"，！"_ansi, 0, ",!"},              // row 0xA3 is full-width ASCII, kept as ASCII
      {"ＡＢ－ｃ"_ansi, 0, "ab-c"},        // full-width signs become ASCII
      {"鑫琪璐骢濠淼"_ansi, 0, "xqlchm"},  // level 2, ordered by radical
      {"亍丌兀丐廿卅丕亘丞鬲孬噩丨"_ansi, 0, "cjwgnspgcgnes"},
      {"齄"_ansi, 0, "z"},                                   // the last level-2 position, F7FE
      {"饣礻虍"_ansi, 0, "   "},                             // radicals without a reading
      {std::string("\x81\x40", 2), 0, "a"},                  // GBK extension below level 1
      {std::string("\xD8\x40", 2), 0, ""},                   // beyond the level-2 table
      {"a"_ansi + Utf8ToAnsi("\U0001F600") + "b", 0, "ab"},  // four-byte GB18030
      {std::string("ab\xB0", 3), 0, "ab"},                   // a lead byte without its trail
  };
  for (auto& c : cases)
    EXPECT_EQ(PinyinAbbreviation(c.text, c.maxLen), c.want) << AnsiToUtf8Lossy(c.text) << " / " << c.maxLen;
}

TEST(Pinyin, LevelOneBoundaries) {
  // Each boundary character begins the next initial; the one before it still
  // has the previous initial.
  const char* boundaries = "芭擦搭蛾发噶哈击喀垃妈拿欧啪期然撒塌挖昔压匝";
  const char* initials = "abcdefghjklmnopqrstwxyz";
  std::string chars = Utf8ToAnsi(boundaries);
  // 22 characters of two bytes each; any other size means the ANSI code page is not a double-byte
  // Chinese one, and the byte arithmetic below would be wrong.
  ASSERT_EQ(chars.size(), 44u);
  for (size_t i = 0; i < 22; ++i) {
    std::string ch = chars.substr(2 * i, 2);
    // The letter list starts with 'a', one ahead of the boundaries, so boundary i gets letter i+1
    // and the character before it gets letter i.
    EXPECT_EQ(PinyinAbbreviation(ch), std::string(1, initials[i + 1])) << i;
    std::string before = ch;
    // Trail bytes run from A1 to FE, so stepping back from A1 moves to FE in the previous lead
    // byte: B2A1 steps back to B1FE.
    if (static_cast<unsigned char>(before[1]) > 0xA1) {
      --before[1];
    } else {
      --before[0];
      before[1] = '\xFE';
    }
    EXPECT_EQ(PinyinAbbreviation(before), std::string(1, initials[i])) << i;
  }
  EXPECT_EQ(PinyinAbbreviation("\xB0\xA1"), "a");  // 啊, the first level-1 character
}

TEST(Pinyin, EveryLevelTwoPositionHasAnInitial) {
  std::set<std::string> blanks;
  int letters = 0;
  // Level 2 has 32 lead bytes (D8 to F7) with 94 trail bytes each (A1 to FE), giving 3008
  // positions.
  for (int lead = 0xD8; lead <= 0xF7; ++lead) {
    for (int trail = 0xA1; trail <= 0xFE; ++trail) {
      std::string ch{static_cast<char>(lead), static_cast<char>(trail)};
      std::string got = PinyinAbbreviation(ch);
      // Every position yields exactly one character, either a blank or a letter.
      ASSERT_EQ(got.size(), 1u) << std::hex << lead << trail;
      if (got == " ") blanks.insert(Format("%.2x%.2x", lead, trail));
      else if (got[0] >= 'a' && got[0] <= 'z' && got[0] != 'i' && got[0] != 'u' && got[0] != 'v') ++letters;
    }
  }
  // 3008 positions minus the 3 blanks: every other position gives a letter other than i, u or v,
  // which begin no pinyin initial.
  EXPECT_EQ(letters, 3008 - 3);
  EXPECT_EQ(blanks, (std::set<std::string>{"E2BB", "ECEA", "F2AE"}));
}

TEST(DatabaseName, CheckAcceptsLettersDigitsAndWideCharacters) {
  struct Case {
    std::string name;
    bool allowWide, valid;
  } cases[] = {
      {"db1", false, true},       {"Db_1", false, true}, {"数据库"_ansi, true, true}, {"数据库"_ansi, false, false},
      {"a数据"_ansi, true, true}, {"1db", true, false},  {"_db", true, false},        {"my db", true, false},
      {"", true, false},          {"db-1", true, false}, {"db.x", true, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(IsValidDatabaseName(c.name, c.allowWide), c.valid) << AnsiToUtf8Lossy(c.name);
    // CheckDatabaseName is only required not to throw for valid names; its message for an invalid
    // one is checked below.
    if (c.valid) {
      EXPECT_NO_THROW(CheckDatabaseName(c.name, c.allowWide));
    }
  }
  try {
    CheckDatabaseName("1db", true);
    // Reached only if no exception was thrown.
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_EQ(
        e.Message(),
        "请输入正确的数据库名称。\r数据库名称必须以英文字母开头，并且后面必须是英文字母或数字，中间不能有空格。"_ansi);
  }
}

TEST(Crypter, WorkedExamplesAndRoundTrips) {
  TqvSimpleCrypter c;
  int r = 0;
  // An injected random source makes the output predictable: the first pair is the random value in
  // hex.
  c.SetRandomSource([&] { return r; });
  // With r = 0, the bytes of "abc" (61 62 63) come through unchanged after the leading "00".
  EXPECT_EQ(c.Encrypt("abc"), "00616263");
  r = 99;
  // With r = 99, the leading pair is "63" (99 in hex), and the remaining three pairs are no longer
  // the plain bytes.
  EXPECT_EQ(c.Encrypt("abc"), "63612EEB");
  EXPECT_EQ(c.Decrypt("63612EEB"), "abc");
  EXPECT_EQ(c.Decrypt("63612eeb"), "abc");
  EXPECT_EQ(c.Decrypt("63612EEB7"), "abc");  // a final odd character is ignored
  std::string plain = "口令Pass word 123!"_ansi + std::string("\x00\xFF", 2);
  for (r = 0; r < 100; ++r) {
    std::string cipher = c.Encrypt(plain);
    // One hex pair for the random value plus one per plain byte: 19 plain bytes make 40
    // characters. The NUL and FF bytes check that every byte value survives the round trip.
    ASSERT_EQ(cipher.size(), 2 + 2 * plain.size());
    EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    ASSERT_EQ(c.Decrypt(cipher), plain) << r;
  }
}

TEST(Crypter, EdgesAndFailures) {
  TqvSimpleCrypter c;
  EXPECT_EQ(c.Encrypt(""), "");
  EXPECT_EQ(c.Decrypt(""), "");
  EXPECT_EQ(c.Decrypt("A"), "");
  // A cipher that is only the random pair decodes to an empty text.
  EXPECT_EQ(c.Decrypt("63"), "");
  EXPECT_EQ(c.Decrypt("FF00"), std::string(1, '\0'));  // a first pair above 99 is accepted
  // The EConvertError handler comes first, so a conversion error raised for the leading pair fails
  // the test before the EqvError handler can take it.
  try {
    c.Decrypt("zz61");
    FAIL();
  } catch (const EConvertError&) {
    FAIL() << "the leading pair reports the cipher error";
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message(), "密文错误"_ansi);
  }
  // A single non-hex character throws, while a single hex character ("A" above) gives an empty
  // result.
  EXPECT_THROW(c.Decrypt("z"), EqvError);
  try {
    // A bad pair after the first one gives the conversion error, not the cipher error.
    c.Decrypt("6361zz");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'$zz' is not a valid integer value");
  }
  // Real randomness: twenty encryptions are not all the same.
  std::set<std::string> seen;
  // Without SetRandomSource the default random source is used.
  for (int i = 0; i < 20; ++i) seen.insert(c.Encrypt("secret"));
  EXPECT_GT(seen.size(), 1u);
  for (const std::string& s : seen) EXPECT_EQ(c.Decrypt(s), "secret");
}

TEST(Crypter, ComponentKeyAndAlgorithm) {
  TqvCrypter crypter;
  EXPECT_EQ(crypter.CryptAlgorithmType(), TqvCryptAlgorithmType::caSimpleCrypter);
  EXPECT_EQ(crypter.Key(), "914586");
  crypter.SetKey("123");
  EXPECT_EQ(crypter.Key(), "123");
  EXPECT_EQ(crypter.Decrypt(crypter.Encrypt("pw")), "pw");
  EXPECT_EQ(crypter.Decrypt("63612EEB"), "abc");                          // the key does not change the text form
  // Setting the type it already has leaves the key unchanged.
  crypter.SetCryptAlgorithmType(TqvCryptAlgorithmType::caSimpleCrypter);  // same type: kept
  EXPECT_EQ(crypter.Key(), "123");
}
