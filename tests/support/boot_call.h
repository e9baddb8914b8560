// Calls the firmware download export of either flavour as an application does,
// with its two strings made into Automation strings of that flavour.
#pragma once

#include <cstdint>
#include <string>

#include "boot_failures.h"

std::int32_t call_send_boot(BootFlavour flavour, const std::string& name, const std::string& path);
