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
#define ONDACTL_RESOLVE_EXPORT(name, ordinal, flavour) resolve(library, file, #name, exports.name);
  ONDARO_INTERFACE_EXPORTS(ONDACTL_RESOLVE_EXPORT)
#undef ONDACTL_RESOLVE_EXPORT
#define ONDACTL_RESOLVE_EXTENSION(name, ordinal, flavour) \
  resolve_extension(library, #name, exports.name);
  ONDARO_EXTENSION_EXPORTS(ONDACTL_RESOLVE_EXTENSION)
#undef ONDACTL_RESOLVE_EXTENSION
  const link_map* loaded = nullptr;
  // Found through a RUNPATH of $ORIGIN/../lib, the path holds "bin/..".
  exports.file = dlinfo(library, RTLD_DI_LINKMAP, &loaded) == 0
                     ? std::filesystem::path(loaded->l_name).lexically_normal().string()
                     : file;
  return exports;
}

}  // namespace ondactl
