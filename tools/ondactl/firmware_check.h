// A strict reading of an Intel HEX firmware file, made before the download, that
// tells what the download will do with it: the download's own reader checks no
// checksum, places every record at its 16-bit address, writes only the segments
// that start below 0x2000, and refuses a file with a line that is not a record.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondactl {

struct FirmwarePlan {
  std::size_t records = 0;  // records up to the end record
  std::size_t segments_written = 0;
  std::size_t bytes_written = 0;
  // Each a line of its own: "line 12: checksum 0x3c, expected 0x3d".
  std::vector<std::string> problems;
  bool refused = false;  // the download sends nothing for this file
  bool known = true;     // false: the check could not follow the download's reading
};

// The largest firmware file worth reading: every byte of the 64 KiB image in a
// record of its own, each on the longest line that the download's reader takes.
// A larger file repeats itself or holds what the download cannot write.
extern const std::size_t firmware_file_limit;

// The plan for a file that holds `content`.
FirmwarePlan check_firmware(std::string_view content);

// The offset of the first byte that no text file holds (a NUL, a control
// character other than tab, carriage return, line feed and form feed): the
// file is a binary image, not Intel HEX. None for text.
std::optional<std::size_t> first_binary_byte(std::string_view content);

// The file as fxload reads it: its `#` comment lines and blank lines left out,
// every other line as it is; and how many were left out.
struct WithoutComments {
  std::string content;
  std::size_t lines_left_out = 0;
};
WithoutComments without_comments(std::string_view content);

}  // namespace ondactl
