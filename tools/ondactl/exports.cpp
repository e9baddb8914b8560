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
#define ONDACTL_RESOLVE_EXPORT(name, ordinal, flavour) resolve(library, file, #name, exports.name);
  ONDARO_INTERFACE_EXPORTS(ONDACTL_RESOLVE_EXPORT)
#undef ONDACTL_RESOLVE_EXPORT
  exports.file = loaded_from(library, file);
  return exports;
}

}  // namespace ondactl
