/* A C program that links a DLL through its import library and include/ondaro.h,
 * as an application does, and calls both flavours for a device that does not
 * exist. Prints what went wrong; the exit status is 0 when nothing did. */
#include <windows.h>

#include <stdio.h>

#include "ondaro.h"

static int failures = 0;

static void expect(int32_t actual, int32_t expected, const char *call) {
  if (actual == expected) return;
  ++failures;
  printf("FAILED %s: got %ld, expected %ld\n", call, (long)actual, (long)expected);
}

int main(void) {
  static DATA_GENERATEUR record;
  BSTR vb_name = SysAllocStringByteLen("ondaro-missing", 14);
  BSTR c_name = SysAllocString(L"ondaro-missing");
  expect(SetPortOpen(vb_name), 0, "SetPortOpen");
  expect(_SetPortOpen(c_name), 0, "_SetPortOpen");
  expect(SendBOOT(vb_name, vb_name), 1, "SendBOOT");
  expect(_SendBOOT(c_name, c_name), 254, "_SendBOOT");
  expect(LanceRapide(0, 0, &record), 0, "LanceRapide");
  expect(_LanceRapide(0, 0, &record), 0, "_LanceRapide");
  expect(SetPortClose(0), 1, "SetPortClose");
  expect(_SetPortClose(0), 1, "_SetPortClose");
  SysFreeString(vb_name);
  SysFreeString(c_name);
  return failures == 0 ? 0 : 1;
}
