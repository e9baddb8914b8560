// Tests of ondaro.dll and ondarino.dll, run under Wine:
//   wine_tests.exe ONDARO_DLL ONDARINO_DLL   (Windows paths)
#include <cstdio>

#include "check.h"
#include "kernel32_recorder.h"
#include "library.h"

using namespace wine_tests;

namespace {

// A crash ends the run with a message instead of waiting for a debugger.
LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  std::printf("CRASHED: exception 0x%08lX at %p\n", exception->ExceptionRecord->ExceptionCode,
              exception->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  ExitProcess(3);
}

void test_library(const Library& library) {
  set_context(library.file_name);
  test_version_resource(library);
  test_load_and_unload(library);

  HMODULE module = LoadLibraryA(library.path.c_str());
  if (!check(module != nullptr, "loads")) return;
  record_calls_of(module);
  test_export_table(module);
  test_system_imports(module);
  test_calling_conventions(module);
  test_string_rules(module);
  test_missing_device(module);
  test_stand_in_device(module);
  FreeLibrary(module);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ONDARO_DLL ONDARINO_DLL\n", argv[0]);
    return 2;
  }
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(report_crash);
  test_library({"ondaro.dll", argv[1], 1, 0, "Dll de Communication Generateur de Fonction"});
  test_library({"ondarino.dll", argv[2], 1, 1, "Dll de Communication Generateur de Fonction Mini"});
  return report();
}
