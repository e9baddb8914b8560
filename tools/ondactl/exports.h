// The library's exports, looked up by name in the file loaded at run time, as an
// application that does not link the library finds them.
#pragma once

#include <string>

#include "ondaro.h"

namespace ondactl {

struct Exports {
  decltype(&::SetPortOpen) SetPortOpen;
  decltype(&::SetPortClose) SetPortClose;
  decltype(&::DefineUSB) DefineUSB;
  decltype(&::_IsBusy) _IsBusy;
  decltype(&::_GetVersion) _GetVersion;
  decltype(&::LanceGenerateur) LanceGenerateur;
  decltype(&::LanceRapide) LanceRapide;
  decltype(&::StopGenerateur) StopGenerateur;
  decltype(&::SendPipe) SendPipe;
  decltype(&::GetPipe) GetPipe;
  decltype(&::SendUSBDataX) SendUSBDataX;
  decltype(&::GetUSBDataX) GetUSBDataX;
  decltype(&::SendBOOT) SendBOOT;
  // The extensions: null in a library older than them.
  decltype(&::ondaro_explain_open) ondaro_explain_open;
  decltype(&::ondaro_list_instruments) ondaro_list_instruments;
  decltype(&::ondaro_get_link_state) ondaro_get_link_state;
  std::string file;  // the file that the loader found
};

// Loads the library file, which stays loaded for the rest of the process.
// Throws Failure when it cannot be loaded or lacks one of the 25 exports.
Exports load_exports(const char* file);

}  // namespace ondactl
