#include "exports.h"

#include <string>

#include "errors.h"
#include "library_file.h"

namespace ondactl {
namespace {

template <typename Function>
void resolve(void* library, const char* file, const char* name, Function& slot) {
  void* symbol = find_export(library, name);
  if (symbol == nullptr) throw Failure(std::string(file) + " does not export " + name);
  slot = reinterpret_cast<Function>(symbol);
}

}  // namespace

Exports load_exports(const char* file) {
  const LoadedLibrary loaded = load_library(file);
  if (loaded.handle == nullptr)
    throw Failure(std::string("cannot load ") + file + ": " + loaded.problem);
  void* library = loaded.handle;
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
  exports.file = loaded_from(library, file);
  return exports;
}

}  // namespace ondactl
