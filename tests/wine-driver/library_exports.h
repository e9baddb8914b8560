// The 25 exports of a built library, each typed by its declaration in
// include/ondaro.h, so that each is called in its own calling convention
// (standard call for VB_DECL, the C convention for VC_DECL where the platform
// has two). A loader of the platform fills them.
#pragma once

#include "ondaro.h"

// clang-format off
#define ONDARO_EXPORT_NAMES(X) \
  X(SetPortOpen) \
  X(_SetPortOpen) \
  X(SetPortClose) \
  X(_SetPortClose) \
  X(DefineUSB) \
  X(_DefineUSB) \
  X(_IsBusy) \
  X(GetVersionSysteme) \
  X(_GetVersion) \
  X(LanceGenerateur) \
  X(_LanceGenerateur) \
  X(LanceRapide) \
  X(_LanceRapide) \
  X(StopGenerateur) \
  X(_StopGenerateur) \
  X(SendPipe) \
  X(_SendPipe) \
  X(GetPipe) \
  X(_GetPipe) \
  X(SendUSBDataX) \
  X(_SendUSBDataX) \
  X(GetUSBDataX) \
  X(_GetUSBDataX) \
  X(SendBOOT) \
  X(_SendBOOT)
// clang-format on

struct LibraryExports {
#define ONDARO_EXPORT_MEMBER(name) decltype(&::name) name = nullptr;
  ONDARO_EXPORT_NAMES(ONDARO_EXPORT_MEMBER)
#undef ONDARO_EXPORT_MEMBER

  // Fills every export from `find(name)`, which gives its address as a
  // pointer to a function of any type, or null; returns the first name not
  // found, or null when all were.
  template <typename Find>
  const char* find_all(Find find) {
#define ONDARO_FIND_EXPORT(name)                           \
  name = reinterpret_cast<decltype(&::name)>(find(#name)); \
  if (name == nullptr) return #name;
    ONDARO_EXPORT_NAMES(ONDARO_FIND_EXPORT)
#undef ONDARO_FIND_EXPORT
    return nullptr;
  }
};
