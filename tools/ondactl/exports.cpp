#include "exports.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <string>

#include "errors.h"

namespace ondactl {
namespace {

template <typename Function>
void resolve(void* library, const char* file, const char* name, Function& slot) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) throw Failure(std::string(file) + " does not export " + name);
  slot = reinterpret_cast<Function>(symbol);
}

// An extension after the 25, which an older library lacks: null then.
template <typename Function>
void resolve_extension(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
}

}  // namespace

Exports load_exports(const char* file) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw Failure(std::string("cannot load ") + file + ": " + dlerror());
  Exports exports{};
  resolve(library, file, "SetPortOpen", exports.SetPortOpen);
  resolve(library, file, "SetPortClose", exports.SetPortClose);
  resolve(library, file, "DefineUSB", exports.DefineUSB);
  resolve(library, file, "_IsBusy", exports._IsBusy);
  resolve(library, file, "_GetVersion", exports._GetVersion);
  resolve(library, file, "LanceGenerateur", exports.LanceGenerateur);
  resolve(library, file, "LanceRapide", exports.LanceRapide);
  resolve(library, file, "StopGenerateur", exports.StopGenerateur);
  resolve(library, file, "SendPipe", exports.SendPipe);
  resolve(library, file, "GetPipe", exports.GetPipe);
  resolve(library, file, "SendUSBDataX", exports.SendUSBDataX);
  resolve(library, file, "GetUSBDataX", exports.GetUSBDataX);
  resolve(library, file, "SendBOOT", exports.SendBOOT);
  resolve_extension(library, "ondaro_explain_open", exports.ondaro_explain_open);
  resolve_extension(library, "ondaro_list_instruments", exports.ondaro_list_instruments);
  resolve_extension(library, "ondaro_get_link_state", exports.ondaro_get_link_state);
  const link_map* loaded = nullptr;
  // Found through a RUNPATH of $ORIGIN/../lib, the path holds "bin/..".
  exports.file = dlinfo(library, RTLD_DI_LINKMAP, &loaded) == 0
                     ? std::filesystem::path(loaded->l_name).lexically_normal().string()
                     : file;
  return exports;
}

}  // namespace ondactl
