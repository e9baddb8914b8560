// What each flavour of the firmware download answers when the device does not
// open or a request of the load does not reach it, the file does not open, or
// the reader refuses the file.
#pragma once

#include <cstdint>

enum class BootFlavour { visual_basic, c };

struct BootFailures {
  std::int32_t device_not_opened;
  std::int32_t file_not_opened;
  std::int32_t file_refused;
};

inline BootFailures boot_failures(BootFlavour flavour) {
  if (flavour == BootFlavour::visual_basic) return {1, 2, 3};
  return {254, 253, 252};
}
