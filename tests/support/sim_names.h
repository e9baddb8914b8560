// Device names of simulated instruments that no other test of the process
// opens: each distinct name is an instrument of its own.
#pragma once

#include <string>
#include <string_view>

// "sim,version=TAG-N" followed by `options` (",key=value..."); N counts up.
std::string unique_sim_name(std::string_view tag, std::string_view options = "");
