// The Windows test programs' entry: serve the relay driver, then run the tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "instrument_server.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!instrument_server::start()) {
    std::fprintf(stderr, "cannot serve the relay driver's pipe (error %lu)\n", GetLastError());
    return 2;
  }
  // With nothing plugged in the driver refuses the open; without the driver
  // there is no device object at all.
  HANDLE probe = CreateFileA("\\\\.\\Ezusb-0", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "the relay driver is not running: no device object Ezusb-0\n");
    return 2;
  }
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  int status = RUN_ALL_TESTS();
  if (!instrument_server::stop(5000)) {
    std::fprintf(stderr, "the relay driver kept a connection open after the tests\n");
    status = 1;
  }
  return status;
}
