// The tour under Wine:  export_tour.exe [--built-in | --winusb] DLL CAPTURE
// The DLL, from the program's folder, opens the relay driver's first device,
// into which the simulated instrument "sim,capture=CAPTURE" is plugged; with
// --winusb it opens the same device as usb:04b4:8613 through WinUSB (the
// stand-ins of tests/wine-winusb/); with --built-in it opens
// "sim,capture=CAPTURE" itself, the DLL's own.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "export_tour.h"
#include "instrument_server.h"
#include "wine_support.h"

int main(int argc, char** argv) {
  const bool road_given = argc == 4 && argv[1][0] == '-';
  const std::string road = road_given ? argv[1] : "";
  if (argc != (road_given ? 4 : 3) || (road_given && road != "--built-in" && road != "--winusb")) {
    std::fprintf(stderr, "usage: %s [--built-in | --winusb] DLL CAPTURE\n", argv[0]);
    return 2;
  }
  const bool served = road != "--built-in";
  const char* file = argv[road_given ? 2 : 1];
  _setmode(_fileno(stdout), _O_BINARY);  // the transcript's lines end as on Linux
  const std::string instrument = std::string("sim,capture=") + argv[road_given ? 3 : 2];
  if (served && (!instrument_server::start() || !instrument_server::plug(0, instrument))) {
    std::fprintf(stderr, "cannot serve %s to the relay driver\n", instrument.c_str());
    return 2;
  }
  const std::string device = road == "--built-in" ? instrument
                             : road == "--winusb" ? "usb:04b4:8613"
                                                  : wine_test::device_names[0];
  int status = 0;
  try {
    const wine_test::Dll dll(file);
    const TourStrings strings{wine_test::allocate_narrow, wine_test::allocate_wide,
                              [](BSTR text) { SysFreeString(text); },
                              [](BSTR text) -> std::uint32_t { return SysStringByteLen(text); }};
    tour_exports(dll, strings, device, "tour-firmware.hex", std::cout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    status = 2;
  }
  if (served && !instrument_server::stop(5000)) {
    std::fprintf(stderr, "the relay driver kept a connection open after the tour\n");
    status = 2;
  }
  return status;
}
