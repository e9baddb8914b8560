// Text as XML (and so SVG and HTML) takes it between tags and in attributes.
#pragma once

#include <string>
#include <string_view>

namespace ondactl {

// & < > " ' as their entities; every other byte as it stands.
std::string xml_escaped(std::string_view text);

}  // namespace ondactl
