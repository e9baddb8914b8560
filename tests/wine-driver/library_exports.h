// The exports of a built library (export_list.h), the 25 and the extensions,
// each typed by its declaration in include/ondaro.h, so that each is called in
// its own calling convention (standard call for VB_DECL, the C convention for
// VC_DECL where the platform has two). A loader of the platform fills them.
#pragma once

#include "export_list.h"
#include "ondaro.h"

struct LibraryExports {
#define ONDARO_EXPORT_MEMBER(name, ordinal, flavour) decltype(&::name) name = nullptr;
  ONDARO_ALL_EXPORTS(ONDARO_EXPORT_MEMBER)
#undef ONDARO_EXPORT_MEMBER

  // Fills every export from `find(name)`, which gives its address as a
  // pointer to a function of any type, or null; returns the first name not
  // found, or null when all were.
  template <typename Find>
  const char* find_all(Find find) {
#define ONDARO_FIND_EXPORT(name, ordinal, flavour)         \
  name = reinterpret_cast<decltype(&::name)>(find(#name)); \
  if (name == nullptr) return #name;
    ONDARO_ALL_EXPORTS(ONDARO_FIND_EXPORT)
#undef ONDARO_FIND_EXPORT
    return nullptr;
  }
};
