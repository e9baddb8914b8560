// TMPDIR as a test sets it, as it was again when the object goes.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class ScopedTmpdir {
 public:
  ScopedTmpdir() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
  }
  ~ScopedTmpdir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;
  void set(const std::string& folder) { setenv("TMPDIR", folder.c_str(), 1); }

 private:
  std::optional<std::string> old_;
};
