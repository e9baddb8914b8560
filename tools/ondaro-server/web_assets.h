#pragma once
// The panel's files (web/), built into the program: nothing the page loads
// comes from anywhere but this server.

#include <string_view>

namespace server {

struct WebAsset {
  std::string_view name;  // its file name in web/
  std::string_view content_type;
  std::string_view data;
};

// The file of that name, or nullptr.
const WebAsset* web_asset(std::string_view name);

}  // namespace server
