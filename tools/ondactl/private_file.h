// A private temporary file: for an export that reads its input from a path,
// given bytes that must not be read or replaced by anyone else on the way.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ondactl {

// Why a private file could not be made or written whole (a full disk
// included): what the step was and the system's reason.
class PrivateFileError : public std::runtime_error {
 public:
  enum class Step { folder, write };
  PrivateFileError(Step step, const std::string& reason)
      : std::runtime_error(reason), step_(step) {}
  Step step() const { return step_; }

 private:
  Step step_;
};

// A file holding `content` that only this user may read, named `file_name` in a
// new folder under the temporary folder (TMPDIR) that only this user may enter,
// named as mkdtemp names them: six letters or digits after `prefix`. Both are
// removed with the object, and by the constructor when it throws.
class PrivateFile {
 public:
  PrivateFile(std::string_view prefix, std::string_view file_name, std::string_view content);
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile() = default;
  const std::string& path() const { return path_; }

 private:
  // Removes the folder and what it holds, once it is made.
  struct Folder {
    std::filesystem::path path;
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();
  };

  Folder folder_;
  std::string path_;
};

}  // namespace ondactl
