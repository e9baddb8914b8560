/*
 * Walks the headers of a module the loader has already mapped, so every relative address is simply
 * an offset from the module handle. The helpers go from the DOS header to the NT headers and on to
 * a data directory; the public functions read the export or import table found there, or overwrite
 * import slots in place.
 */
#include "pe_image.h"

#include <cstring>

namespace wine_tests {
namespace {

const BYTE* image_base(HMODULE module) { return reinterpret_cast<const BYTE*>(module); }

const IMAGE_NT_HEADERS* nt_headers(HMODULE module) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image_base(module));
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(image_base(module) + dos->e_lfanew);
}

const IMAGE_DATA_DIRECTORY& directory(HMODULE module, int entry) {
  return nt_headers(module)->OptionalHeader.DataDirectory[entry];
}

template <class T>
T* at(HMODULE module, DWORD rva) {
  return reinterpret_cast<T*>(const_cast<BYTE*>(image_base(module)) + rva);
}

const IMAGE_IMPORT_DESCRIPTOR* first_import(HMODULE module) {
  const auto& imports = directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  // A zero address means the module has no such directory; callers take null as an empty import
  // list.
  if (imports.VirtualAddress == 0) return nullptr;
  return at<const IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
}

}  // namespace

ExportDirectory read_exports(HMODULE module) {
  ExportDirectory result;
  const auto& exports = directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (exports.VirtualAddress == 0) return result;
  const auto* table = at<const IMAGE_EXPORT_DIRECTORY>(module, exports.VirtualAddress);
  result.base = table->Base;
  result.function_count = table->NumberOfFunctions;
  const auto* names = at<const DWORD>(module, table->AddressOfNames);
  const auto* ordinals = at<const WORD>(module, table->AddressOfNameOrdinals);
  for (DWORD i = 0; i < table->NumberOfNames; ++i) {
    // `ordinals[i]` belongs to `names[i]` and is an index counted from zero: with base 1, index 4
    // is ordinal 5.
    result.names.push_back({at<const char>(module, names[i]), table->Base + ordinals[i]});
  }
  return result;
}

std::vector<std::string> imported_dll_names(HMODULE module) {
  std::vector<std::string> names;
  // The table has no count; an entry with a zero name ends it.
  for (const auto* import = first_import(module); import != nullptr && import->Name != 0;
       ++import) {
    names.emplace_back(at<const char>(module, import->Name));
  }
  return names;
}

EntryPoint entry_point(HMODULE module) {
  return reinterpret_cast<EntryPoint>(
      at<BYTE>(module, nt_headers(module)->OptionalHeader.AddressOfEntryPoint));
}

void replace_imports(HMODULE module, const char* dll,
                     std::span<const ImportReplacement> replacements) {
  for (const auto* import = first_import(module); import != nullptr && import->Name != 0;
       ++import) {
    if (_stricmp(at<const char>(module, import->Name), dll) != 0) continue;
    // The loader overwrote the `FirstThunk` slots with addresses, so names are read from the
    // parallel `OriginalFirstThunk` table, and both advance in step.
    const auto* names = at<const IMAGE_THUNK_DATA>(module, import->OriginalFirstThunk);
    auto* slots = at<IMAGE_THUNK_DATA>(module, import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = at<const IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
      for (const auto& replacement : replacements) {
        if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), replacement.name) != 0) {
          continue;
        }
        DWORD protection = 0;
        // The slots may lie in read-only pages, so they are made writable for the store and then
        // given back their earlier protection.
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
        slots->u1.Function = reinterpret_cast<DWORD_PTR>(replacement.function);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      }
    }
  }
}

}  // namespace wine_tests
