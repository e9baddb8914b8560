/* Uploads one period of a sine to the full generator (the built-in simulated
 * instrument, or the device named on the command line), starts it repeating,
 * and stops it again. */
#include <math.h>
#include <stdio.h>

#include "ondaro.h"

#define SAMPLES 1000

int main(int argc, char **argv) {
  const char *device = argc > 1 ? argv[1] : "sim";
  BSTR name = ondaro_bstr_from_text(device);
  int32_t handle = SetPortOpen(name);
  ondaro_bstr_free(name);
  if (handle == 0) {
    fprintf(stderr, "cannot open device '%s'\n", device);
    return 1;
  }

  /* The record is large (16000 samples) and corrected in place by the upload. */
  static DATA_GENERATEUR wave;
  const double pi = 3.14159265358979323846;
  wave.NbreData = SAMPLES;
  wave.BaseDeTemps = 0;
  wave.Reload = 1000;
  for (int i = 0; i < SAMPLES; ++i) {
    wave.BufferOut[i] = (int32_t)lround(32768.0 + 32767.0 * sin(2.0 * pi * i / SAMPLES));
  }

  int status = 0;
  LanceGenerateur(handle, 1, &wave); /* always 0: NbreData tells the outcome */
  if (wave.NbreData != 0) {
    fprintf(stderr, "upload interrupted: %d samples not acknowledged\n", (int)wave.NbreData);
    status = 1;
  } else if (StopGenerateur(handle) == 0) {
    fprintf(stderr, "the stop command did not go out\n");
    status = 1;
  } else {
    printf("played %d samples of a sine on %s, then stopped\n", SAMPLES, device);
  }
  SetPortClose(handle);
  return status;
}
