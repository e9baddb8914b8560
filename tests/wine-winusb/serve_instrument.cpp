// Serves one simulated instrument to the relay driver's first device for
// programs of other processes (ondactl.exe through WinUSB):
//   serve_instrument.exe NAME READY_FILE STOP_FILE
// makes READY_FILE once it serves NAME ("sim,..."), and stops when STOP_FILE
// appears, or after a minute.
#include <windows.h>

#include <cstdio>

#include "instrument_server.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME READY_FILE STOP_FILE\n", argv[0]);
    return 2;
  }
  if (!instrument_server::start() || !instrument_server::plug(0, argv[1])) {
    std::fprintf(stderr, "cannot serve %s to the relay driver\n", argv[1]);
    return 2;
  }
  if (std::FILE* ready = std::fopen(argv[2], "w")) std::fclose(ready);
  for (int waited = 0; waited < 600; ++waited) {
    if (GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(100);
  }
  return instrument_server::stop(5000) ? 0 : 1;
}
