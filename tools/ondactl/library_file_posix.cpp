/*
 * Wraps the dynamic linker's calls, turning a failed load into a message.
 */
#include <dlfcn.h>
#include <link.h>

#include <filesystem>

#include "library_file.h"

namespace ondactl {

LoadedLibrary load_library(const char* file) {
  // RTLD_NOW makes an unresolved symbol fail here, with a reason, rather than at a later call.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return {nullptr, dlerror()};
  return {library, {}};
}

void* find_export(void* library, const char* name) { return dlsym(library, name); }

// Found through a RUNPATH of $ORIGIN/../lib, the path holds "bin/..".
std::string loaded_from(void* library, const char* file) {
  // Normalizing works on the text alone: "bin/../lib/x.so" becomes "lib/x.so".
  const link_map* loaded = nullptr;
  return dlinfo(library, RTLD_DI_LINKMAP, &loaded) == 0
             ? std::filesystem::path(loaded->l_name).lexically_normal().string()
             : file;
}

}  // namespace ondactl
