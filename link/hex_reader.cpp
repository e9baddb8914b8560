#include "hex_reader.h"

#include <cstring>
#include <optional>

namespace device_link {

std::array<std::uint8_t, image_size> imageHEX{};
SEGMENTS_HEX segHEX{};

namespace {

// Where a layout places its fields, counted from the colon.
struct Layout {
  std::size_t count;
  std::size_t address;
  std::size_t type;
  std::size_t data;
};
inline constexpr Layout packed_layout{1, 3, 7, 9};
inline constexpr Layout spaced_layout{2, 5, 10, 13};

struct Line {
  char text[line_buffer_size];
  std::size_t length;  // nothing at or beyond it is ever read
};

bool read_line(std::FILE* stream, Line& line) {
  if (std::fgets(line.text, line_buffer_size, stream) == nullptr) return false;
  line.length = std::strlen(line.text);
  return true;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline constexpr std::uint8_t not_a_digit = 0xFF;

// The value of each character as a hexadecimal digit of either case.
inline constexpr std::array<std::uint8_t, 256> hex_digit_values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(not_a_digit);
  for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<std::uint8_t>(digit);
  for (int digit = 0; digit < 6; ++digit) {
    values['a' + digit] = values['A' + digit] = static_cast<std::uint8_t>(10 + digit);
  }
  return values;
}();

std::uint8_t hex_digit_value(char c) { return hex_digit_values[static_cast<unsigned char>(c)]; }

// A field read as a hexadecimal input conversion of `width` reads it: white
// space skipped, then at most `width` digits of either case. Nothing when no
// digit stands there before the line ends.
std::optional<std::uint32_t> read_field(const Line& line, std::size_t position, std::size_t width) {
  std::size_t at = position;
  while (at < line.length && is_space(line.text[at])) ++at;
  const std::size_t end = at + width < line.length ? at + width : line.length;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (; at < end; ++at, ++digits) {
    const std::uint8_t digit = hex_digit_value(line.text[at]);
    if (digit == not_a_digit) break;
    value = value << 4 | digit;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// The `count` data bytes from `position` on, each read as read_field reads
// a field of two digits. False when one has no digit.
bool read_data(const Line& line, std::size_t position, std::uint32_t count, std::uint8_t* out) {
  // Nearly always every byte is two digits in place: nothing is skipped and
  // both digits are read, so each byte is what read_field gives. One pass
  // decodes them all and notes whether any character was not a digit.
  if (position + 2 * count <= line.length) {
    const char* text = line.text + position;
    std::uint8_t seen = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t high = hex_digit_value(text[2 * i]);
      const std::uint8_t low = hex_digit_value(text[2 * i + 1]);
      seen |= high | low;
      out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (seen < 16) return true;  // digits are below 16, not_a_digit is not
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto byte = read_field(line, position + 2 * i, 2);
    if (!byte) return false;
    out[i] = static_cast<std::uint8_t>(*byte);
  }
  return true;
}

// Only the last segment is extended, and only while it stays within
// LNG_SEGMENT_MAX; anything else opens a segment. False when the table is full.
bool add_to_segments(SEGMENTS_HEX& table, std::uint32_t address, std::uint32_t count) {
  if (table.NbreSegments > 0) {
    SEGMENT_HEX& last = table.Segment[static_cast<std::size_t>(table.NbreSegments - 1)];
    if (extends_segment(last.Address, last.Length, address, count)) {
      last.Length += count;
      return true;
    }
  }
  if (table.NbreSegments == NB_SEGMENTS_MAX) return false;
  table.Segment[static_cast<std::size_t>(table.NbreSegments)] = {address, count,
                                                                 table.pImage + address};
  ++table.NbreSegments;
  return true;
}

}  // namespace

std::int32_t LoadHexFileGen(std::FILE* stream, SEGMENTS_HEX* table) {
  table->NbreSegments = 0;
  std::int32_t stored = 0;
  Layout layout = packed_layout;
  Line line;
  std::uint8_t data[line_buffer_size];
  for (;;) {
    if (!read_line(stream, line)) return -1;
    if (line.length == 0 || line.text[0] != ':') return -1;
    if (line.length > 1 && line.text[1] == ' ') layout = spaced_layout;

    const auto type = read_field(line, layout.type, 2);
    if (!type) return -1;
    if (*type == hex_end_of_file) return stored;
    if (*type != hex_data) continue;

    const auto count = read_field(line, layout.count, 2);
    const auto address = read_field(line, layout.address, 4);
    if (!count || !address) return -1;
    if (!fits_image(*address, *count)) return -1;
    // The whole record is read before anything of it is stored, so that a
    // segment never covers a byte that this read did not store.
    if (!read_data(line, layout.data, *count, data)) return -1;
    if (!add_to_segments(*table, *address, *count)) return -1;
    std::memcpy(table->pImage + *address, data, *count);
    stored += static_cast<std::int32_t>(*count);
  }
}

}  // namespace device_link
