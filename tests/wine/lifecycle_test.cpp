// Loading, thread notifications and unloading: the entry function answers TRUE
// and nothing reaches a device or makes an event.
#include <string>

#include "kernel32_recorder.h"
#include "library.h"
#include "pe_image.h"

namespace wine_tests {
namespace {

DWORD WINAPI do_nothing(LPVOID) { return 0; }

void run_a_thread() {
  HANDLE thread = CreateThread(nullptr, 0, do_nothing, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr) << "a thread starts";
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

class Lifecycle : public DllTest {};

TEST_P(Lifecycle, NotificationsOfLoadingAndUnloadingSendNothing) {
  HMODULE module = LoadLibraryA(path().c_str());
  ASSERT_NE(module, nullptr) << "loads (its entry function answers TRUE at process attach)";
  // The recorder can only see what comes after the loader's own process
  // attach, so the entry function is given each notification once more.
  record_calls_of(module);
  recorded() = {};
  const EntryPoint entry = entry_point(module);
  for (const DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH}) {
    EXPECT_EQ(entry(module, reason, nullptr), TRUE)
        << "the entry function answers TRUE to notification " << reason;
  }
  run_a_thread();
  EXPECT_NE(FreeLibrary(module), FALSE) << "unloads";
  EXPECT_FALSE(recorded().anything()) << "the notifications of loading and unloading send nothing";
  EXPECT_EQ(GetModuleHandleA(library().file_name), nullptr) << "is gone after unloading";
}

WINE_TESTS_FOR_BOTH_DLLS(Lifecycle);

}  // namespace
}  // namespace wine_tests
