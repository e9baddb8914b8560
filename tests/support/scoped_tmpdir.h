// A new folder for one test under the temporary folder, set as TMPDIR until the
// object goes: then TMPDIR is as it was, and the folder is removed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

class ScopedTmpdir {
 public:
  ScopedTmpdir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondaro-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    folder_ = pattern;
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    set(folder_);
  }
  ~ScopedTmpdir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // TMPDIR elsewhere, for the rest of the test.
  void set(const std::string& folder) { setenv("TMPDIR", folder.c_str(), 1); }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> old_;
};
