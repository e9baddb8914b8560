// File names are bytes here: UTF-8 ones open as they stand.
#include "platform.h"

namespace platform {

std::FILE* open_utf8_file(const char* path) { return std::fopen(path, "rb"); }

}  // namespace platform
