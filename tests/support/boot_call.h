// Calls the firmware download export of either flavour as an application does,
// with its two strings made into Automation strings of that flavour.
#pragma once

#include <cstdint>
#include <string>

enum class BootFlavour { visual_basic, c };

std::int32_t call_send_boot(BootFlavour flavour, const std::string& name, const std::string& path);

// The result of each flavour when the device does not open, the file does not
// open, or the reader refuses the file.
struct BootFailures {
  std::int32_t device_not_opened;
  std::int32_t file_not_opened;
  std::int32_t file_refused;
};
BootFailures boot_failures(BootFlavour flavour);
