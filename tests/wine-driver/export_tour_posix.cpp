// The tour on Linux:  export_tour LIBRARY CAPTURE
// The library, loaded by file name, opens the simulated instrument
// "sim,capture=CAPTURE".
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "export_tour.h"

namespace {

// The length is passed along, so the text need not end in a terminator.
BSTR allocate_narrow(std::string_view text) {
  return ondaro_bstr_from_bytes(text.data(), static_cast<std::uint32_t>(text.size()));
}

BSTR allocate_wide(std::string_view text) {
  const std::vector<std::uint16_t> characters(text.begin(), text.end());
  // The length is in bytes, two per character: "sim" takes 6.
  return ondaro_bstr_from_bytes(characters.data(),
                                static_cast<std::uint32_t>(characters.size() * 2));
}

}  // namespace

// Returns 2 when the tour cannot start and 0 once it has run, whatever the calls answered.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIBRARY CAPTURE\n", argv[0]);
    return 2;
  }
  // RTLD_NOW resolves every function at load, so an unresolved one fails here and not in the
  // middle of the tour.
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  LibraryExports exports;
  const char* missing = exports.find_all(
      [library](const char* name) { return reinterpret_cast<void (*)()>(dlsym(library, name)); });
  if (missing != nullptr) {
    std::fprintf(stderr, "no export %s in %s\n", missing, argv[1]);
    return 2;
  }
  // The order must match the fields of `TourStrings`: the first two have the same type, so
  // swapping them would still compile.
  const TourStrings strings{allocate_narrow, allocate_wide, ondaro_bstr_free,
                            ondaro_bstr_byte_length};
  tour_exports(exports, strings, std::string("sim,capture=") + argv[2], "tour-firmware.hex",
               std::cout);
  return 0;
}
