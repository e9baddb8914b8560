// A DLL that only has the name of winusb.dll or setupapi.dll, in the folder
// of the programs that use ours: loaded, it would show in the process, and
// the calls that ours looks up in it would be missing.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
