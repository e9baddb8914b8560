#include "private_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace ondactl {
namespace {

namespace fs = std::filesystem;

std::string system_reason(int error) { return std::strerror(error); }

// A new folder that only this user may enter.
fs::path new_private_folder(std::string_view prefix) {
  constexpr std::string_view characters = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  std::error_code error;
  const fs::path parent = fs::temp_directory_path(error);
  if (error) throw PrivateFileError(PrivateFileError::Step::folder, error.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += characters[random() % characters.size()];
    const fs::path folder = parent / name;
    if (fs::create_directory(folder, error)) {
      fs::permissions(folder, fs::perms::owner_all, error);
      if (!error) return folder;
      std::error_code ignored;
      fs::remove(folder, ignored);
      break;
    }
    if (error && error != std::errc::file_exists) break;
  }
  throw PrivateFileError(PrivateFileError::Step::folder,
                         error ? error.message() : "every name tried is taken");
}

}  // namespace

PrivateFile::Folder::~Folder() {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

PrivateFile::PrivateFile(std::string_view prefix, std::string_view file_name,
                         std::string_view content) {
  folder_.path = new_private_folder(prefix);
  path_ = (folder_.path / file_name).string();
  std::FILE* file = std::fopen(path_.c_str(), "wb");
  if (file == nullptr) throw PrivateFileError(PrivateFileError::Step::write, system_reason(errno));
  // For this user alone, as its folder is, before anything is in it.
  std::error_code error;
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, error);
  std::string reason = error ? error.message() : "";
  errno = 0;
  if (reason.empty() && std::fwrite(content.data(), 1, content.size(), file) != content.size())
    reason = system_reason(errno != 0 ? errno : EIO);
  // What the buffer still holds is written here: a full disk may fail only now.
  if (std::fclose(file) != 0 && reason.empty()) reason = system_reason(errno != 0 ? errno : EIO);
  if (!reason.empty()) throw PrivateFileError(PrivateFileError::Step::write, reason);
}

}  // namespace ondactl
