/*
 * Creates and fills a file in the constructor, keeps only its path, and unlinks it in the
 * destructor.
 */
#include "temp_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

TempFile::TempFile(std::string_view contents, std::string_view suffix) {
  std::string pattern = "/tmp/ondaro-XXXXXX" + std::string(suffix);
  // Replaces the six X's in place, leaving the suffix alone, so pattern then holds the real path.
  const int descriptor = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (descriptor < 0) throw std::runtime_error("cannot make a temporary file");
  path_ = pattern;
  std::size_t written = 0;
  // One write may take only part of the contents; the next resumes after it.
  while (written < contents.size()) {
    const ssize_t step = write(descriptor, contents.data() + written, contents.size() - written);
    if (step <= 0) break;
    written += static_cast<std::size_t>(step);
  }
  close(descriptor);
  if (written != contents.size()) throw std::runtime_error("cannot write " + path_);
}

TempFile::~TempFile() { unlink(path_.c_str()); }

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}
