// Version information of a program file: its standard text entries and its
// four-part file version, as the wizard shows them.
//
// The build embeds a version block in the standard Windows version-resource
// layout (VS_VERSIONINFO: fixed file info, StringFileInfo with one string
// table, VarFileInfo\Translation) into every executable of the project: on
// Windows as the file's version resource, elsewhere as the bytes of the ELF
// section ".qvversion". TqvVersionInfo reads that block back; a file without
// one (or without a translation table) has no information, which is not an
// error. BuildVersionBlock writes the layout, for the build and for tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TqvVersionInfo {
 public:
  // The standard entries, in the order of GetItem.
  enum Item {
    CompanyName,
    FileDescription,
    FileVersion,
    InternalName,
    LegalCopyright,
    LegalTrademarks,
    OriginalFilename,
    ProductName,
    ProductVersion,
    Comments,
    ItemCount
  };
  static const char* const ItemNames[ItemCount];

  // Reads the block of `fileName` (ANSI), or of the running program file when
  // it is empty. Raises EqvError "“%s”不是正确的版本号" when the block's
  // FileVersion text is not four parts.
  explicit TqvVersionInfo(const std::string& fileName = "");
  // Reads a block already in memory (an empty block: no information).
  static TqvVersionInfo FromBlock(std::string block);

  // "N/A" without information; otherwise the entry of the first
  // translation's string table (ANSI), empty when the table lacks it.
  std::string GetValue(const std::string& name) const;
  // One of the standard entries, index 0..9; empty without information.
  std::string GetItem(int index) const;

  bool HasInfo() const { return FHasInfo; }
  // The first translation as eight upper-case hexadecimal digits, language
  // then code page: "080403A8".
  const std::string& Translation() const { return FTranslation; }
  // Major, minor, release and build from the FileVersion text.
  const std::array<int, 4>& Version() const { return FVersion; }
  const std::string& InfoBlock() const { return FInfoBlock; }

  // The FileVersion entry of a file (empty without information).
  static std::string FileVersionText(const std::string& fileName);

 private:
  struct BlockTag {};
  TqvVersionInfo(BlockTag, std::string block);
  void Load(std::string block);

  bool FHasInfo = false;
  std::string FInfoBlock;
  std::string FTranslation;
  std::array<std::string, ItemCount> FItems;
  std::array<int, 4> FVersion{};
};

// What goes into a version block.
struct TqvVersionBlockSpec {
  std::array<uint16_t, 4> FileVersion{};     // the fixed (binary) file version
  std::array<uint16_t, 4> ProductVersion{};  // the fixed product version
  uint16_t Language = 0x0804;                // Chinese (PRC)
  uint16_t CodePage = 0x03A8;                // 936, GBK
  bool WithTranslation = true;               // write VarFileInfo\Translation
  // The string table's entries in order: name and value (ANSI).
  std::vector<std::pair<std::string, std::string>> Strings;
};

// The block in the standard layout (little-endian, UTF-16 texts).
std::string BuildVersionBlock(const TqvVersionBlockSpec& spec);

// Reads "1.2.3.4" into four numbers (parts beyond 16 bits or missing read
// as 0); for the fixed file version of a block.
std::array<uint16_t, 4> ParseFixedVersion(const std::string& text);

// The raw block stored in a file: the ".qvversion" section of an ELF file or,
// on Windows, the file's version resource. Empty when there is none, when
// the file cannot be read or is no such file.
std::string ReadVersionBlock(const std::string& fileName);
// The bytes of the named section of an ELF image held in memory, or empty.
// Exposed for tests and fuzzing of the section-table reader.
std::string ElfSectionBytes(const std::string& image, const std::string& sectionName);

// The section the build puts the block in on ELF platforms.
inline constexpr const char* kVersionSectionName = ".qvversion";
