// A file for one test under a short unique path (the firmware download takes
// paths of at most 49 characters), removed when the test ends.
#pragma once

#include <string>
#include <string_view>

class TempFile {
 public:
  // `suffix` lengthens the path by its own length.
  explicit TempFile(std::string_view contents, std::string_view suffix = "");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole contents of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
