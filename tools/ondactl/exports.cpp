/*
 * Fills the table of function pointers through which the tool calls the library, and chooses
 * between two ways of opening a port and loading firmware. load_exports must come first: it throws
 * on a missing interface export but leaves a missing extension null. The functions after it test
 * those nulls, preferring the extension with its plain C strings and otherwise passing Bstr copies
 * to SetPortOpen or SendBOOT.
 */
#include "exports.h"

#include <string>

#include "device_name.h"
#include "errors.h"
#include "library_file.h"

namespace ondactl {
namespace {

template <typename Function>
void resolve(void* library, const char* file, const char* name, Function& slot) {
  void* symbol = find_export(library, name);
  if (symbol == nullptr) throw Failure(std::string(file) + " does not export " + name);
  // The pointer type comes from the slot, and so from the declaration in ondaro.h; the lookup
  // itself knows only the name.
  slot = reinterpret_cast<Function>(symbol);
}

// An extension after the 25, which an older library lacks: null then.
template <typename Function>
void resolve_extension(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(find_export(library, name));
}

}  // namespace

Exports load_exports(const char* file) {
  const LoadedLibrary loaded = load_library(file);
  if (loaded.handle == nullptr)
    throw Failure(std::string("cannot load ") + file + ": " + loaded.problem);
  void* library = loaded.handle;
  Exports exports{};
// One list entry serves twice: #name is the text looked up, exports.name the member that receives
// the address. The ordinal and flavour go unused here.
#define ONDACTL_RESOLVE_EXPORT(name, ordinal, flavour) resolve(library, file, #name, exports.name);
  ONDARO_INTERFACE_EXPORTS(ONDACTL_RESOLVE_EXPORT)
#undef ONDACTL_RESOLVE_EXPORT
#define ONDACTL_RESOLVE_EXTENSION(name, ordinal, flavour) \
  resolve_extension(library, #name, exports.name);
  ONDARO_EXTENSION_EXPORTS(ONDACTL_RESOLVE_EXTENSION)
#undef ONDACTL_RESOLVE_EXTENSION
  exports.file = loaded_from(library, file);
  return exports;
}

void check_port_name(const Exports& exports, std::string_view device) {
  if (exports.ondaro_open == nullptr)
    check_fits("device name", device, port_name_limit, "SetPortOpen");
}

std::int32_t open_port(const Exports& exports, const std::string& device) {
  if (exports.ondaro_open != nullptr) return exports.ondaro_open(device.c_str());
  check_port_name(exports, device);
  // The string must outlive the call, so it is a named local: it is freed only after SetPortOpen
  // has returned.
  const Bstr name(device);
  return exports.SetPortOpen(name.get());
}

std::int32_t boot_device(const Exports& exports, const std::string& device,
                         const std::string& path) {
  if (exports.ondaro_boot != nullptr) return exports.ondaro_boot(device.c_str(), path.c_str());
  // Unlike open_port, this path checks no lengths; the caller has to do so before it gets here.
  const Bstr name(device);
  const Bstr file(path);
  return exports.SendBOOT(name.get(), file.get());
}

}  // namespace ondactl
