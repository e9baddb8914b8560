// Tests of ondaro.dll and ondarino.dll on their own, run under Wine:
//   wine_tests.exe [GoogleTest flags] ONDARO_DLL ONDARINO_DLL   (Windows paths)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kernel32_recorder.h"
#include "library.h"

namespace wine_tests {
namespace {

std::string ondaro_path;
std::string ondarino_path;

// A crash ends the run with a message instead of waiting for a debugger.
LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  std::printf("CRASHED: exception 0x%08lX at %p\n", exception->ExceptionRecord->ExceptionCode,
              exception->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  ExitProcess(3);
}

}  // namespace

const std::string& path_of(const Library& library) {
  return &library == &ondaro ? ondaro_path : ondarino_path;
}

void RecordedDll::SetUp() {
  module_ = LoadLibraryA(path().c_str());
  ASSERT_NE(module_, nullptr) << "loads";
  record_calls_of(module_);
  recorded() = {};
  stand_in_behaviour() = {};
}

void RecordedDll::TearDown() {
  if (module_ != nullptr) FreeLibrary(module_);
}

}  // namespace wine_tests

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s [GoogleTest flags] ONDARO_DLL ONDARINO_DLL\n", argv[0]);
    return 2;
  }
  wine_tests::ondaro_path = argv[1];
  wine_tests::ondarino_path = argv[2];
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(wine_tests::report_crash);
  return RUN_ALL_TESTS();
}
