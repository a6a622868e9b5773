// Saving safely: a save that fails at any step (the folder read-only, the
// disk full, the flush or the rename refused, the file replaced by another
// program since it was opened) leaves the file exactly as it was, leaves no
// temporary file behind, and reports "保存文件“%s”失败，%s" with the reason
// the user can act on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "qvCodePage.h"
#include "qvXlsEdit.h"
#include "test_xls_writer_util.h"

using namespace xlswtest;

namespace {

const std::string kLocked = "请先关闭其它打开该文件的程序，比如Excel";

std::string SaveError(TqvXlsDocument& doc, const fs::path& file) {
  try {
    doc.SaveAs(file.string());
  } catch (const EqvError& e) {
    return e.what();
  }
  return "(saved)";
}

std::string Failure(const fs::path& file, const std::string& reason) {
  return "保存文件“" + file.string() + "”失败，" + reason;
}

size_t FilesIn(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// A workbook file and a document opened on it with one edit.
struct Fixture {
  TempDir Dir{"xlsw-save"};
  fs::path File = Dir / "data.xls";
  std::vector<uint8_t> Original;
  std::unique_ptr<TqvXlsDocument> Doc;

  Fixture() {
    auto doc = TqvXlsDocument::CreateNew({"S"});
    doc->SetHeader(0, {"A", "B"});
    doc->AppendRow(0, {TqvVariant(1), TqvVariant("x")});
    doc->SaveAs(File.string());
    Original = ReadBytes(File);
    Doc = TqvXlsDocument::Open(File.string());
    Doc->SetText(0, 1, 1, "changed");
  }
};

struct InjectedFault {
  explicit InjectedFault(std::function<int(TqvSaveStep)> f) { SetSaveFaultInjector(std::move(f)); }
  ~InjectedFault() { SetSaveFaultInjector(nullptr); }
};

}  // namespace

TEST(XlsSafeSave, AFailingStepLeavesTheFileAsItWas) {
  struct Case {
    TqvSaveStep step;
    int error;
    std::string reason;
  } cases[] = {
      {TqvSaveStep::Create, EACCES, kLocked},  // the folder refuses a new file
      {TqvSaveStep::Create, ENOSPC, "磁盘空间不足"},
      {TqvSaveStep::Write, ENOSPC, "磁盘空间不足"},  // the disk fills up while writing
      {TqvSaveStep::Flush, EIO, "磁盘读写错误"},
      {TqvSaveStep::Replace, EBUSY, kLocked},  // another program holds the file
  };
  for (const Case& c : cases) {
    Fixture f;
    SCOPED_TRACE(static_cast<int>(c.step));
    {
      InjectedFault fault([&](TqvSaveStep s) { return s == c.step ? c.error : 0; });
      EXPECT_EQ(SaveError(*f.Doc, f.File), Failure(f.File, c.reason));
    }
    EXPECT_EQ(ReadBytes(f.File), f.Original);
    EXPECT_EQ(FilesIn(f.Dir.Path()), 1u) << "a temporary file was left behind";
    // The edit is still there: saving again works.
    EXPECT_TRUE(f.Doc->Modified());
    f.Doc->Save();
    auto again = TqvXlsDocument::Open(f.File.string());
    EXPECT_EQ(again->CellText(0, 1, 1), "changed");
  }
}

TEST(XlsSafeSave, AReadOnlyFolderOrFileIsReportedAsHeld) {
  Fixture f;
  std::string message;
  if (geteuid() == 0) {
    // The administrator may write anywhere: the save runs as nobody, in a
    // child process, on the folder made read-only for others.
    fs::permissions(f.Dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(f.File,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::group_read);
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipeFd[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      std::string m = SaveError(*f.Doc, f.File);
      if (write(pipeFd[1], m.data(), m.size()) < 0) _exit(4);
      _exit(0);
    }
    close(pipeFd[1]);
    char buf[1024];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not run as nobody";
  } else {
    fs::permissions(f.Dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    message = SaveError(*f.Doc, f.File);
    fs::permissions(f.Dir.Path(), fs::perms::owner_all);
  }
  EXPECT_EQ(message, Failure(f.File, kLocked));
  EXPECT_EQ(ReadBytes(f.File), f.Original);
  EXPECT_EQ(FilesIn(f.Dir.Path()), 1u);

  if (geteuid() != 0) {
    // A read-only file in a writable folder is not replaced either.
    fs::permissions(f.File, fs::perms::owner_read);
    EXPECT_EQ(SaveError(*f.Doc, f.File), Failure(f.File, kLocked));
    EXPECT_EQ(ReadBytes(f.File), f.Original);
  }
}

TEST(XlsSafeSave, AFileReplacedSinceOpeningIsNotOverwritten) {
  Fixture f;
  // Another program saves its own version of the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto other = TqvXlsDocument::Open(f.File.string());
  other->SetText(0, 1, 0, "theirs");
  other->Save();
  std::vector<uint8_t> theirs = ReadBytes(f.File);
  EXPECT_EQ(SaveError(*f.Doc, f.File), Failure(f.File, "文件在打开后已被其它程序修改，请先刷新数据"));
  EXPECT_EQ(ReadBytes(f.File), theirs);
  // Saving elsewhere still works, and a file that was removed is simply
  // written again.
  fs::remove(f.File);
  f.Doc->Save();
  EXPECT_EQ(TqvXlsDocument::Open(f.File.string())->CellText(0, 1, 1), "changed");
}

TEST(XlsSafeSave, ASavedFileKeepsItsPermissions) {
  Fixture f;
  fs::permissions(f.File, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  f.Doc->Save();
  EXPECT_EQ(fs::status(f.File).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FilesIn(f.Dir.Path()), 1u);
}

// The mode of the file left and of the temporary file while it is written,
// for a save over a private file, a copy of it (a backup) and a new file,
// under a strict and a common umask: never wider than the original, and
// the umask's default when there is none.
TEST(XlsSafeSave, NewFilesAreNeverWiderThanTheOriginal) {
  for (mode_t mask : {mode_t(077), mode_t(022)}) {
    TempDir dir{"xlsw-mode"};
    const fs::path original = dir / "private.xls";
    const mode_t oldMask = ::umask(mask);
    struct Case {
      const char* What;
      fs::path File;
      std::string PermissionsOf;
      mode_t Expected;
    } cases[] = {
        {"over the original", original, "", 0600},
        {"a backup of it", dir / "private.bak.xls", original.string(), 0600},
        {"a new file", dir / "new.xls", "", static_cast<mode_t>(0666 & ~mask)},
    };
    std::vector<uint8_t> bytes = {1, 2, 3};
    SaveFileSafely(original.string(), bytes);
    ::chmod(original.c_str(), 0600);
    for (const Case& c : cases) {
      mode_t tempMode = 07777;
      {
        InjectedFault look([&](TqvSaveStep step) {
          if (step == TqvSaveStep::Write)
            for (const auto& e : fs::directory_iterator(dir.Path()))
              if (e.path().extension() == ".tmp") {
                struct stat st;
                if (::stat(e.path().c_str(), &st) == 0) tempMode = st.st_mode & 07777;
              }
          return 0;
        });
        SaveFileSafely(c.File.string(), bytes, c.PermissionsOf);
      }
      struct stat st;
      ASSERT_EQ(::stat(c.File.c_str(), &st), 0) << c.What;
      EXPECT_EQ(st.st_mode & 07777, c.Expected) << c.What << ", umask " << std::oct << mask;
      EXPECT_EQ(tempMode & ~c.Expected, 0u) << c.What << ": the temporary file was " << std::oct << tempMode;
    }
    ::umask(oldMask);
  }
}
