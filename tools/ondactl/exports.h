// The library's exports, looked up by name in the file loaded at run time, as an
// application that does not link the library finds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export_list.h"
#include "ondaro.h"

namespace ondactl {

// Every export of the interface, each typed by its declaration in ondaro.h.
struct Exports {
#define ONDACTL_EXPORT_MEMBER(name, ordinal, flavour) decltype(&::name) name;
  ONDARO_INTERFACE_EXPORTS(ONDACTL_EXPORT_MEMBER)
  // The extensions: null in a library older than them.
  ONDARO_EXTENSION_EXPORTS(ONDACTL_EXPORT_MEMBER)
#undef ONDACTL_EXPORT_MEMBER
  std::string file;  // the file that the loader found
};

// Loads the library file, which stays loaded for the rest of the process.
// Throws Failure when it cannot be loaded or lacks one of the 25 exports.
Exports load_exports(const char* file);

// Throws UsageError when the library lacks ondaro_open, which takes names of
// any length, and `device` is longer than SetPortOpen takes.
void check_port_name(const Exports& exports, std::string_view device);

// A port on `device`, by ondaro_open or else SetPortOpen (checked as above);
// 0 when it does not open.
std::int32_t open_port(const Exports& exports, const std::string& device);

// SendBOOT's load of the Intel HEX file `path` into `device`, by ondaro_boot
// where the library has it (names and paths of any length, the same results);
// the caller checks what SendBOOT alone cannot take.
std::int32_t boot_device(const Exports& exports, const std::string& device,
                         const std::string& path);

}  // namespace ondactl
