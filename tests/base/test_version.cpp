// Version blocks: the layout written by the build, the entries and the
// four-part version read back, files without a block, and this test
// program's own embedded block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvUtils.h"
#include "qvVersionInfo.h"

namespace {

TqvVersionBlockSpec Spec(const std::string& fileVersion, bool withComments = true) {
  TqvVersionBlockSpec spec;
  // ParseFixedVersion does not reject texts that FromBlock later rejects: Spec("1.2.3") below is
  // built without an error.
  spec.FileVersion = ParseFixedVersion(fileVersion);
  spec.Strings = {{"CompanyName", "Tarvo"},
                  {"FileDescription", "数据导入向导"_ansi},
                  {"FileVersion", fileVersion},
                  {"InternalName", "qvProfileImport"},
                  {"LegalCopyright", "(C)"},
                  {"LegalTrademarks", ""},
                  {"OriginalFilename", "qvProfileImport.exe"},
                  {"ProductName", "数据导入"_ansi},
                  {"ProductVersion", "1.2"}};
  // Comments comes last and is optional, so a block can be built without it.
  if (withComments) spec.Strings.emplace_back("Comments", "备注"_ansi);
  return spec;
}

// A minimal ELF file whose only content is one section holding `payload`.
[[maybe_unused]] std::string MakeElf(const std::string& section, const std::string& payload, bool is64, bool big) {
  std::string f;
  auto put = [&](uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
      // Writes each value least-significant byte first, or most-significant first when big is set.
      int shift = 8 * (big ? width - 1 - i : i);
      f += static_cast<char>((v >> shift) & 0xFF);
    }
  };
  // ELF header and section-header sizes: 64 and 64 bytes for 64-bit files, 52 and 40 for 32-bit
  // files.
  const int word = is64 ? 8 : 4, ehsize = is64 ? 64 : 52, shentsize = is64 ? 64 : 40;
  // ".shstrtab" starts at offset 1 of the name table and the payload section's name at offset 11,
  // as the section headers below use.
  std::string names = std::string("\0.shstrtab\0", 11) + section + '\0';
  uint64_t payloadAt = static_cast<uint64_t>(ehsize);
  uint64_t namesAt = payloadAt + payload.size();
  // Rounded up to 8: with a 100-byte payload in a 64-bit file and a two-character section name,
  // names start at 164 and end at 178, so shoff is 184.
  uint64_t shoff = (namesAt + names.size() + 7) & ~uint64_t{7};
  f += std::string(
      "\x7F"
      "ELF",
      4);
  // The identification bytes give the class (1 = 32-bit, 2 = 64-bit), the byte order (1 =
  // little-endian, 2 = big-endian) and the version.
  f += static_cast<char>(is64 ? 2 : 1);
  f += static_cast<char>(big ? 2 : 1);
  f += '\x01';
  f.resize(16, '\0');
  put(2, 2), put(62, 2), put(1, 4);                                        // type, machine, version
  put(0, word), put(0, word), put(shoff, word);                            // entry, phoff, shoff
  put(0, 4), put(static_cast<uint64_t>(ehsize), 2), put(0, 2), put(0, 2);  // flags, ehsize, phentsize, phnum
  // Three sections (null, payload, names); section 2 holds the names.
  put(static_cast<uint64_t>(shentsize), 2), put(3, 2), put(2, 2);          // shentsize, shnum, shstrndx
  f += payload;
  f += names;
  // Zero bytes pad the file up to the aligned section-header table.
  f.resize(shoff, '\0');
  auto header = [&](uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    put(name, 4), put(type, 4), put(0, word), put(0, word);  // name, type, flags, addr
    put(offset, word), put(size, word), put(0, 4), put(0, 4), put(1, word), put(0, word);
  };
  // ELF requires section 0 to be all zeros; section 1 holds the payload (type 1, program data) and
  // section 2 the names (type 3, string table).
  header(0, 0, 0, 0);
  header(11, 1, payloadAt, payload.size());
  header(1, 3, namesAt, names.size());
  return f;
}

[[maybe_unused]] std::string TempFile(const std::string& name, const std::string& bytes) {
  // The process id in the name keeps test programs running at the same time from writing to one
  // file.
  auto path = std::filesystem::temp_directory_path() / (name + "." + std::to_string(getpid()));
  // The unnamed stream is closed at the end of the statement, so the bytes are on disk before the
  // path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

}  // namespace

TEST(VersionInfo, ReadsTheEntriesOfTheFirstTranslation) {
  TqvVersionInfo info = TqvVersionInfo::FromBlock(BuildVersionBlock(Spec("1.2.0.15")));
  ASSERT_TRUE(info.HasInfo());
  // Four hex digits of language followed by four of code page: 0804 and 03A8 by default here, and
  // 0409 and 04B0 give "040904B0" below.
  EXPECT_EQ(info.Translation(), "080403A8");
  EXPECT_EQ(info.Version(), (std::array<int, 4>{1, 2, 0, 15}));
  EXPECT_EQ(info.GetItem(TqvVersionInfo::CompanyName), "Tarvo");
  EXPECT_EQ(info.GetItem(TqvVersionInfo::FileDescription), "数据导入向导"_ansi);
  EXPECT_EQ(info.GetItem(TqvVersionInfo::FileVersion), "1.2.0.15");
  EXPECT_EQ(info.GetItem(TqvVersionInfo::LegalTrademarks), "");
  EXPECT_EQ(info.GetItem(TqvVersionInfo::Comments), "备注"_ansi);
  EXPECT_EQ(info.GetValue("OriginalFilename"), "qvProfileImport.exe");
  EXPECT_EQ(info.GetValue("originalfilename"), "qvProfileImport.exe");  // keys ignore case, as the system's query does
  // An entry missing from the block reads as an empty text.
  EXPECT_EQ(info.GetValue("PrivateBuild"), "");
  // An index beyond the known items fails an assertion instead of returning a text.
  EXPECT_THROW(info.GetItem(10), EAssertionFailed);

  TqvVersionBlockSpec other = Spec("3.0.0.1");
  other.Language = 0x0409;
  other.CodePage = 0x04B0;
  TqvVersionInfo english = TqvVersionInfo::FromBlock(BuildVersionBlock(other));
  EXPECT_EQ(english.Translation(), "040904B0");
  EXPECT_EQ(english.GetItem(TqvVersionInfo::FileVersion), "3.0.0.1");

  TqvVersionInfo noComments = TqvVersionInfo::FromBlock(BuildVersionBlock(Spec("1.0.0.0", false)));
  EXPECT_TRUE(noComments.HasInfo());
  EXPECT_EQ(noComments.GetItem(TqvVersionInfo::Comments), "");
}

TEST(VersionInfo, FileVersionMustHaveFourParts) {
  struct Case {
    const char* text;
    std::array<int, 4> want;
  } good[] = {
      {"1.2.0.15", {1, 2, 0, 15}},     {"1.2.x.15", {1, 2, 0, 15}}, {"1 2 3 4", {1, 2, 3, 4}},
      {" 1 . 2 .3. 4 ", {1, 2, 3, 4}}, {"1..3.4", {1, 0, 3, 4}},    {"1.2.3.", {1, 2, 3, 0}},
      {"\"1.2\".3.4.5", {0, 3, 4, 5}}, {"$A.0.0.0", {10, 0, 0, 0}},
  };
  for (auto& c : good) {
    TqvVersionInfo info = TqvVersionInfo::FromBlock(BuildVersionBlock(Spec(c.text)));
    EXPECT_EQ(info.Version(), c.want) << c.text;
  }
  // Three or five parts are errors, as is an empty text.
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "", "1.2.3 4 5"}) {
    try {
      TqvVersionInfo::FromBlock(BuildVersionBlock(Spec(bad)));
      ADD_FAILURE() << bad;
    } catch (const EqvError& e) {
      // The message puts the rejected text in quotes.
      EXPECT_EQ(e.Message(), "“"_ansi + bad + "”不是正确的版本号"_ansi);
    }
  }
}

TEST(VersionInfo, NoBlockOrNoTranslationMeansNoInformation) {
  TqvVersionBlockSpec spec = Spec("1.2.3");  // would be an error, but is never looked at
  spec.WithTranslation = false;
  // A block without a translation, an empty block, and bytes that are not a block at all.
  for (const std::string& block : {BuildVersionBlock(spec), std::string(), std::string("junk")}) {
    TqvVersionInfo info = TqvVersionInfo::FromBlock(block);
    EXPECT_FALSE(info.HasInfo());
    // GetValue gives "N/A" when there is no information, while GetItem gives an empty text.
    EXPECT_EQ(info.GetValue("FileVersion"), "N/A");
    EXPECT_EQ(info.GetItem(TqvVersionInfo::FileVersion), "");
    EXPECT_EQ(info.Translation(), "");
    EXPECT_EQ(info.Version(), (std::array<int, 4>{0, 0, 0, 0}));
  }
}

TEST(VersionInfo, DamagedBlocksNeverReadOutsideThemselves) {
  std::string block = BuildVersionBlock(Spec("1.2.0.15"));
  // Every cut length and every single-byte change is tried; any exception other than EqvError
  // fails the test.
  for (size_t n = 0; n < block.size(); ++n) {
    std::string cut = block.substr(0, n);
    try {
      TqvVersionInfo info = TqvVersionInfo::FromBlock(cut);
      if (!info.HasInfo()) {
        EXPECT_EQ(info.GetValue("FileVersion"), "N/A");
      }
    } catch (const EqvError&) {
      // a cut inside FileVersion leaves a text that is not four parts
    }
    std::string flipped = block;
    flipped[n] = static_cast<char>(flipped[n] ^ 0xA5);
    try {
      TqvVersionInfo::FromBlock(flipped);
    } catch (const EqvError&) {
    }
  }
}

TEST(VersionInfo, ReadsTheBlockFromAFile) {
#ifdef _WIN32
  // Windows reads the version resource of a program file by its name.
  EXPECT_EQ(TqvVersionInfo::FileVersionText(GetModuleName()), QV_EXPECTED_FILE_VERSION);
  EXPECT_EQ(TqvVersionInfo::FileVersionText("C:\\nonexistent\\qv.exe"), "");
#else
  std::string block = BuildVersionBlock(Spec("4.3.2.1"));
  // All four combinations of word size and byte order.
  for (bool is64 : {true, false}) {
    for (bool big : {false, true}) {
      std::string file = TempFile("qv-version.elf", MakeElf(kVersionSectionName, block, is64, big));
      EXPECT_EQ(TqvVersionInfo::FileVersionText(file), "4.3.2.1") << is64 << big;
      EXPECT_EQ(TqvVersionInfo(file).Version(), (std::array<int, 4>{4, 3, 2, 1}));
      std::filesystem::remove(file);
    }
  }
  // The test expects a section under this other name to yield no information.
  std::string other = TempFile("qv-other.elf", MakeElf(".qvversio", block, true, false));
  std::string text = TempFile("qv-version.txt", "not a program");
  for (const std::string& file : {other, text, std::string("/nonexistent/qv.exe")}) {
    TqvVersionInfo info(file);
    EXPECT_FALSE(info.HasInfo()) << file;
    EXPECT_EQ(info.GetValue("FileVersion"), "N/A");
    EXPECT_EQ(TqvVersionInfo::FileVersionText(file), "");
  }
  std::filesystem::remove(other);
  std::filesystem::remove(text);
#endif
}

TEST(VersionInfo, TheBuildEmbedsTheProgramsBlock) {
  // An empty name reads the version block of the running program.
  TqvVersionInfo self("");  // the running program
  ASSERT_TRUE(self.HasInfo());
  EXPECT_EQ(self.Translation(), "080403A8");
  EXPECT_EQ(self.GetItem(TqvVersionInfo::FileVersion), QV_EXPECTED_FILE_VERSION);
  EXPECT_EQ(self.GetItem(TqvVersionInfo::ProductVersion), QV_EXPECTED_FILE_VERSION);
  EXPECT_EQ(self.GetItem(TqvVersionInfo::InternalName), "test_base_version");
#ifdef _WIN32
  EXPECT_EQ(self.GetItem(TqvVersionInfo::OriginalFilename), "test_base_version.exe");
#else
  EXPECT_EQ(self.GetItem(TqvVersionInfo::OriginalFilename), "test_base_version");
#endif
  EXPECT_EQ(self.GetItem(TqvVersionInfo::FileDescription), "版本信息测试"_ansi);
  EXPECT_EQ(self.GetItem(TqvVersionInfo::ProductName), "数据导入向导"_ansi);
  EXPECT_EQ(self.GetItem(TqvVersionInfo::Comments), "");
  std::array<uint16_t, 4> fixed = ParseFixedVersion(QV_EXPECTED_FILE_VERSION);
  // The first and last parts are compared with the expected version as ParseFixedVersion reads it.
  EXPECT_EQ(self.Version()[0], fixed[0]);
  EXPECT_EQ(self.Version()[3], fixed[3]);
  // A file that is only the four-byte ELF magic, too short for a header, yields no section bytes.
  EXPECT_EQ(ElfSectionBytes(std::string("\x7F"
                                        "ELF",
                                        4),
                            kVersionSectionName),
            "");
}
