// The private temporary file that the tools hand firmware and uploads over in:
// for its owner alone, gone with the object, and a write that did not reach the
// disk whole reported, with nothing left behind.
#include "private_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "scoped_tmpdir.h"
#include "temp_file.h"

namespace {

namespace fs = std::filesystem;
using ondactl::PrivateFile;
using ondactl::PrivateFileError;

// TMPDIR set to a folder of the test's own.
class PrivateFileTest : public testing::Test {
 protected:
  bool folder_empty() const { return fs::is_empty(folder_); }

  ScopedTmpdir tmpdir_;
  const fs::path folder_ = tmpdir_.folder();
};

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

TEST_F(PrivateFileTest, HoldsTheBytesForItsOwnerAloneInAFolderOnlyItsOwnerEntersUntilDestroyed) {
  // A wide umask must not open either of them to others.
  const mode_t mask = umask(0);
  const std::string content("line\n\0binary\xff", 13);
  std::string path;
  {
    const PrivateFile file("ondaro-", "fw.hex", content);
    umask(mask);
    path = file.path();
    const fs::path folder = fs::path(path).parent_path();
    EXPECT_EQ(folder.parent_path(), folder_);
    EXPECT_EQ(fs::path(path).filename(), "fw.hex");
    EXPECT_EQ(folder.filename().string().rfind("ondaro-", 0), 0u) << folder;
    EXPECT_EQ(folder.filename().string().size(), 7u + 6u) << folder;
    EXPECT_EQ(mode_of(folder), S_IFDIR | S_IRWXU);
    EXPECT_EQ(mode_of(path), S_IFREG | S_IRUSR | S_IWUSR);
    EXPECT_EQ(read_file(path), content);
    // A second one is a folder of its own.
    const PrivateFile other("ondaro-", "fw.hex", "");
    EXPECT_NE(other.path(), path);
  }
  umask(mask);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(folder_empty());
}

// A write cut short by the disk (here the process's file size limit, which
// behaves as a full disk does for the writer), or a folder that cannot be made.
TEST_F(PrivateFileTest, AFailedWriteOrFolderIsReportedAndLeavesNothing) {
  struct Case {
    const char* what;
    std::size_t size;
    bool missing_tmpdir;
    PrivateFileError::Step step;
  };
  const Case cases[] = {
      {"larger than the limit", 1 << 20, false, PrivateFileError::Step::write},
      {"in the stdio buffer until closed", 2000, false, PrivateFileError::Step::write},
      {"TMPDIR missing", 10, true, PrivateFileError::Step::folder},
  };
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.missing_tmpdir) tmpdir_.set(folder_ / "missing");
    rlimit limited = old;
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::optional<PrivateFileError> error;
    try {
      PrivateFile file("ondaro-", "upload", std::string(c.size, 'x'));
    } catch (const PrivateFileError& failure) {
      error = failure;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(error.has_value()) << "taken as written";
    EXPECT_EQ(error->step(), c.step);
    EXPECT_STRNE(error->what(), "");
    EXPECT_TRUE(folder_empty());
    tmpdir_.set(folder_);
  }
  std::signal(SIGXFSZ, old_handler);
}

}  // namespace
