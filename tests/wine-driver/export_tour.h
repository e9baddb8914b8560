// A tour of every export of a built library, in an application's order, each
// call and its result written as a line: the same calls on Linux and under
// Wine, so that the two transcripts, and the two captures of what reached the
// instrument, can be compared. Handles print as "handle", not by value.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "library_exports.h"

// The platform's Automation strings, as each flavour's caller makes them.
struct TourStrings {
  BSTR (*narrow)(std::string_view text);  // one byte per character (VB_DECL)
  BSTR (*wide)(std::string_view text);    // 16-bit characters (VC_DECL)
  void (*free)(BSTR text);
  std::uint32_t (*byte_length)(BSTR text);
};

// Opens `device` (twice), queries, uploads, starts and stops, moves raw data,
// closes, and loads firmware from the file `firmware_path` through it; then
// calls that open nothing. `firmware_path` is written and removed here.
void tour_exports(const LibraryExports& exports, const TourStrings& strings,
                  const std::string& device, const std::string& firmware_path, std::ostream& out);
