// Loading, thread notifications and unloading: the entry function answers TRUE
// and nothing reaches a device or makes an event.
#include <string>

#include "check.h"
#include "kernel32_recorder.h"
#include "library.h"
#include "pe_image.h"

namespace wine_tests {
namespace {

DWORD WINAPI do_nothing(LPVOID) { return 0; }

void run_a_thread() {
  HANDLE thread = CreateThread(nullptr, 0, do_nothing, nullptr, 0, nullptr);
  if (!check(thread != nullptr, "a thread starts")) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace

void test_load_and_unload(const Library& library) {
  HMODULE module = LoadLibraryA(library.path.c_str());
  if (!check(module != nullptr, "loads (its entry function answers TRUE at process attach)")) {
    return;
  }
  // The recorder can only see what comes after the loader's own process
  // attach, so the entry function is given each notification once more.
  record_calls_of(module);
  recorded() = {};
  const EntryPoint entry = entry_point(module);
  for (const DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH}) {
    check_equal(entry(module, reason, nullptr), TRUE,
                "the entry function answers TRUE to notification " + std::to_string(reason));
  }
  run_a_thread();
  check(FreeLibrary(module) != FALSE, "unloads");
  check(!recorded().anything(), "the notifications of loading and unloading send nothing");
  check(GetModuleHandleA(library.file_name) == nullptr, "is gone after unloading");
}

}  // namespace wine_tests
