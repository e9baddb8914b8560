/* Opens the built-in simulated instrument (or the device named on the command
 * line), prints its packet size, firmware version and status byte, and closes. */
#include <stdio.h>

#include "ondaro.h"

int main(int argc, char **argv) {
  const char *device = argc > 1 ? argv[1] : "sim";
  BSTR name = ondaro_bstr_from_text(device);
  int32_t handle = SetPortOpen(name);
  ondaro_bstr_free(name);
  if (handle == 0) {
    fprintf(stderr, "cannot open device '%s'\n", device);
    return 1;
  }
  char version[65];
  if (_GetVersion(handle, version) == 0) version[0] = '\0';
  printf("device:      %s\n", device);
  printf("packet size: %d bytes\n", (int)DefineUSB(handle));
  printf("version:     %s\n", version);
  printf("status:      %d\n", (int)_IsBusy(handle));
  SetPortClose(handle);
  return 0;
}
