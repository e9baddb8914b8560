// Loading and unloading do nothing: the link state is static storage that is
// zero at load, and whatever the caller left open stays until the process ends.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
