// Which file a name stood for when it was read: the file a check read is the
// only one its line numbers may be applied to. Another program may replace
// the file (a new inode), rewrite it in place (a new size or modification
// time) or even put the time back; the hash of the bytes tells the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TqvFileIdentity {
  bool Exists = false;  // false: nothing was read (no file, or not yet)
  uint64_t Device = 0, Inode = 0, Size = 0;
  int64_t ModifiedNs = 0;
  uint64_t Hash = 0;  // of the bytes (FileBytesHash)

  // The same file, unchanged. Two identities of files that do not exist
  // are never the same.
  bool Same(const TqvFileIdentity& other) const {
    return Exists && other.Exists && Device == other.Device && Inode == other.Inode && Size == other.Size &&
           ModifiedNs == other.ModifiedNs && Hash == other.Hash;
  }
};

// The identity of the file named `ansiName` (ANSI) now: its status, then
// its bytes hashed, both through one open handle. With `bytes`, the bytes
// hashed are kept there. A file that cannot be read (missing, a folder, a
// read error) has Exists false.
TqvFileIdentity FileIdentityOf(const std::string& ansiName, std::vector<uint8_t>* bytes = nullptr);

// The hash of a file's bytes: fast (a word at a time), not for security.
uint64_t FileBytesHash(const void* data, size_t size);

// The refusal when a file is not the one checked:
// "文件在检查后已被其它程序修改，请重新检查" (ANSI).
std::string FileChangedSinceCheckMessage();
