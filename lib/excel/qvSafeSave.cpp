// Saving a file so that a failure never damages the file it replaces: the
// bytes go to a temporary file in the same folder (so the final rename
// stays on one file system), which is flushed to disk and renamed over the
// file in one step. The file keeps its permissions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvXlsEdit.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
using ssize_t = long long;
using mode_t = int;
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
    case ENOTDIR:
      return "文件夹不存在"_ansi;
    case EIO:
      return "磁盘读写错误"_ansi;
    case ENAMETOOLONG:
      return "文件名太长"_ansi;
    case EFBIG:
      return "文件太大"_ansi;
    default:
      return Utf8ToAnsiLossy(std::strerror(error));
  }
}

// The file cannot be created or opened for writing: most often another
// program (Excel) holds it, or the folder or file is read-only.
bool IsLocked(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == ETXTBSY ||
         error == EEXIST;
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

class TqvTempFile {
 public:
  ~TqvTempFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FPath.empty()) {
      std::error_code ec;
      std::filesystem::remove(FPath, ec);
    }
  }
  // Creates a new file beside `target`; returns errno or 0.
  int Create(const std::filesystem::path& target, mode_t mode) {
    if (int e = Injected(TqvSaveStep::Create)) return e;
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::filesystem::path p = target;
      p += ".qvsave-" + std::to_string(rd() % 1000000) + ".tmp";
#if defined(_WIN32)
      int fd = ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
#endif
      if (fd >= 0) {
        FFd = fd;
        FPath = p;
#if !defined(_WIN32)
        ::fchmod(fd, mode);  // as the file it replaces, whatever the umask
#endif
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
#if !defined(_WIN32)
  // Where allowed (a save by an administrator), the new file keeps the
  // owner of the file it replaces.
  void KeepOwner(uid_t uid, gid_t gid) {
    if (::fchown(FFd, uid, gid) != 0) {
      // Not allowed: the file then belongs to the user who saved it.
    }
  }
#endif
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
#if defined(_WIN32)
    if (::_commit(FFd) != 0) return errno;
#else
    if (::fsync(FFd) != 0) return errno;
#endif
    int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0) return errno;
    return 0;
  }
  int ReplaceOver(const std::filesystem::path& target) {
    if (int e = Injected(TqvSaveStep::Replace)) return e;
#if defined(_WIN32)
    if (!::MoveFileExW(FPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DWORD w = ::GetLastError();
      return w == ERROR_SHARING_VIOLATION || w == ERROR_ACCESS_DENIED || w == ERROR_LOCK_VIOLATION ? EACCES : EIO;
    }
#else
    if (::rename(FPath.c_str(), target.c_str()) != 0) return errno;
    // The rename is on disk once the folder is.
    int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
#endif
    FPath.clear();
    return 0;
  }

 private:
  int FFd = -1;
  std::filesystem::path FPath;
};

}  // namespace

void SetSaveFaultInjector(std::function<int(TqvSaveStep)> injector) { Injector() = std::move(injector); }

void SaveFileSafely(const std::string& fileName, const std::vector<uint8_t>& bytes) {
  std::filesystem::path target = NativePath(fileName);
  std::error_code ec;
  // A link is followed: the file it names is the one replaced.
  if (std::filesystem::is_symlink(target, ec)) {
    std::filesystem::path resolved = std::filesystem::canonical(target, ec);
    if (!ec) target = resolved;
  }
  mode_t mode = 0666;
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) Fail(fileName, EISDIR);
    mode = st.st_mode & 07777;
    // A file that may not be written is not replaced either.
    if (::access(target.c_str(), W_OK) != 0) Fail(fileName, errno);
  }
  TqvTempFile temp;
  if (int e = temp.Create(target, mode)) Fail(fileName, e);
#if !defined(_WIN32)
  if (exists) temp.KeepOwner(st.st_uid, st.st_gid);
#endif
  if (int e = temp.Write(bytes)) Fail(fileName, e);
  if (int e = temp.Flush()) Fail(fileName, e);
  if (int e = temp.ReplaceOver(target)) Fail(fileName, e);
}
