// Saving a file so that a failure never damages the file it replaces: the
// bytes go to a temporary file in the same folder (so the final rename
// stays on one file system), which is flushed to disk and renamed over the
// file in one step. The file keeps its permissions; a new file takes those
// of the file it copies, or the umask's default. No file is ever readable
// by more people than the one it replaces or copies, not even for a moment.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvXlsEdit.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

std::function<int(TqvSaveStep)>& Injector() {
  static std::function<int(TqvSaveStep)> injector;
  return injector;
}

int Injected(TqvSaveStep step) { return Injector() ? Injector()(step) : 0; }

// The reason of a failure, as the user reads it.
std::string Reason(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "磁盘空间不足"_ansi;
    case ENOENT:
    case ENOTDIR: return "文件夹不存在"_ansi;
    case EIO: return "磁盘读写错误"_ansi;
    case ENAMETOOLONG: return "文件名太长"_ansi;
    case EFBIG: return "文件太大"_ansi;
    default: return Utf8ToAnsiLossy(std::strerror(error));
  }
}

// The file cannot be created or opened for writing: most often another
// program (Excel) holds it, or the folder or file is read-only.
bool IsLocked(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == ETXTBSY || error == EEXIST;
}

[[noreturn]] void Fail(const std::string& fileName, int error) {
  static const std::string kFailed = "保存文件“%s”失败，%s"_ansi;
  static const std::string kLocked = "请先关闭其它打开该文件的程序，比如Excel"_ansi;
  throw EqvError(Format(kFailed, fileName, IsLocked(error) ? kLocked : Reason(error)));
}

std::filesystem::path NativePath(const std::string& ansi) {
  std::string utf8 = AnsiToUtf8(ansi);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

#if defined(_WIN32)
// Win32 errors as the errno values the messages above know.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_USER_MAPPED_FILE: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

// The temporary file is written through the cache and flushed before it
// replaces the file: ReplaceFileW keeps the replaced file's attributes,
// security and creation time; a new file is moved into place with
// MoveFileExW, written through as well.
class TqvTempFile {
 public:
  ~TqvTempFile() {
    if (FHandle != INVALID_HANDLE_VALUE) ::CloseHandle(FHandle);
    if (!FPath.empty()) ::DeleteFileW(FPath.c_str());
  }
  int Create(const std::filesystem::path& target) {
    if (int e = Injected(TqvSaveStep::Create)) return e;
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::filesystem::path p = target;
      p += ".qvsave-" + std::to_string(rd() % 1000000) + ".tmp";
      HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        FHandle = h;
        FPath = p;
        return 0;
      }
      DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrnoOf(error);
    }
    return EEXIST;
  }
  int Write(const std::vector<uint8_t>& bytes) {
    if (int e = Injected(TqvSaveStep::Write)) return e;
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20)), n = 0;
      if (!::WriteFile(FHandle, bytes.data() + done, chunk, &n, nullptr)) return ErrnoOf(::GetLastError());
      if (n == 0) return EIO;
      done += n;
    }
    return 0;
  }
  int Flush() {
    if (int e = Injected(TqvSaveStep::Flush)) return e;
    if (!::FlushFileBuffers(FHandle)) return ErrnoOf(::GetLastError());
    HANDLE h = FHandle;
    FHandle = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) return ErrnoOf(::GetLastError());
    return 0;
  }
  int ReplaceOver(const std::filesystem::path& target, bool exists) {
    if (int e = Injected(TqvSaveStep::Replace)) return e;
    bool done = exists ? ::ReplaceFileW(target.c_str(), FPath.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                        nullptr, nullptr) != 0
                       : ::MoveFileExW(FPath.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!done) {
      DWORD error = ::GetLastError();
      // ReplaceFileW leaves both files as they were on these errors; a
      // file system without its support still takes a plain replacing move.
      bool kept = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION ||
                  error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                  error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
      if (!exists || kept ||
          !::MoveFileExW(FPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return error == ERROR_UNABLE_TO_REMOVE_REPLACED ? EACCES : ErrnoOf(error);
    }
    FPath.clear();
    return 0;
  }

 private:
  HANDLE FHandle = INVALID_HANDLE_VALUE;
  std::filesystem::path FPath;
};
#else
class TqvTempFile {
 public:
  ~TqvTempFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FPath.empty()) {
      std::error_code ec;
      std::filesystem::remove(FPath, ec);
    }
  }
  // Creates a new file beside `target`, private to its owner until
  // SetMode; with `umaskDefault` it is created as any new file is (0666
  // less the umask) instead. Returns errno or 0.
  int Create(const std::filesystem::path& target, bool umaskDefault) {
    if (int e = Injected(TqvSaveStep::Create)) return e;
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::filesystem::path p = target;
      p += ".qvsave-" + std::to_string(rd() % 1000000) + ".tmp";
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, umaskDefault ? 0666 : 0600);
      if (fd >= 0) {
        FFd = fd;
        FPath = p;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  // Where allowed (a save by an administrator), the new file keeps the
  // owner of the file it replaces.
  void KeepOwner(uid_t uid, gid_t gid) {
    if (::fchown(FFd, uid, gid) != 0) {
      // Not allowed: the file then belongs to the user who saved it.
    }
  }
  // The permissions of the file replaced or copied (after KeepOwner, which
  // may clear them). Set-id and sticky bits are not carried to a data file.
  int SetMode(mode_t mode) { return ::fchmod(FFd, mode & 0777) != 0 ? errno : 0; }
  int Write(const std::vector<uint8_t>& bytes) {
    if (int e = Injected(TqvSaveStep::Write)) return e;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(FFd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1 << 20));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return EIO;
      done += static_cast<size_t>(n);
    }
    return 0;
  }
  int Flush() {
    if (int e = Injected(TqvSaveStep::Flush)) return e;
    if (::fsync(FFd) != 0) return errno;
    int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) return errno;
    return 0;
  }
  int ReplaceOver(const std::filesystem::path& target) {
    if (int e = Injected(TqvSaveStep::Replace)) return e;
    if (::rename(FPath.c_str(), target.c_str()) != 0) return errno;
    // The rename is on disk once the folder is.
    int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    FPath.clear();
    return 0;
  }

 private:
  int FFd = -1;
  std::filesystem::path FPath;
};
#endif

}  // namespace

void SetSaveFaultInjector(std::function<int(TqvSaveStep)> injector) { Injector() = std::move(injector); }

void SaveFileSafely(const std::string& fileName, const std::vector<uint8_t>& bytes) {
  SaveFileSafely(fileName, bytes, std::string());
}

void SaveFileSafely(const std::string& fileName, const std::vector<uint8_t>& bytes, const std::string& permissionsOf) {
  std::filesystem::path target = NativePath(fileName);
  std::error_code ec;
  // A link is followed: the file it names is the one replaced.
  if (std::filesystem::is_symlink(target, ec)) {
    std::filesystem::path resolved = std::filesystem::canonical(target, ec);
    if (!ec) target = resolved;
  }
#if defined(_WIN32)
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(fileName, EISDIR);
    // A file that may not be written is not replaced either.
    if (attributes & FILE_ATTRIBUTE_READONLY) Fail(fileName, EACCES);
  }
  // ReplaceFileW carries the replaced file's security; a new file takes
  // the folder's, as any file created there.
  (void)permissionsOf;
  TqvTempFile temp;
  if (int e = temp.Create(target)) Fail(fileName, e);
  if (int e = temp.Write(bytes)) Fail(fileName, e);
  if (int e = temp.Flush()) Fail(fileName, e);
  if (int e = temp.ReplaceOver(target, exists)) Fail(fileName, e);
#else
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) Fail(fileName, EISDIR);
    // A file that may not be written is not replaced either.
    if (::access(target.c_str(), W_OK) != 0) Fail(fileName, errno);
  }
  // The permissions the new file gets: those of the file replaced, else of
  // the file copied, else the umask's default.
  struct stat model;
  bool hasModel = exists;
  if (exists) model = st;
  else if (!permissionsOf.empty()) hasModel = ::stat(NativePath(permissionsOf).c_str(), &model) == 0;
  TqvTempFile temp;
  if (int e = temp.Create(target, !hasModel)) Fail(fileName, e);
  if (exists) temp.KeepOwner(st.st_uid, st.st_gid);
  if (hasModel)
    if (int e = temp.SetMode(model.st_mode)) Fail(fileName, e);
  if (int e = temp.Write(bytes)) Fail(fileName, e);
  if (int e = temp.Flush()) Fail(fileName, e);
  if (int e = temp.ReplaceOver(target)) Fail(fileName, e);
#endif
}
