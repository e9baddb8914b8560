// The Intel HEX reader: the data records of a firmware file go into a 64 KiB
// memory image, and a table of segments says which runs of it were stored, in
// file order, so that the firmware download writes a few large blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace device_link {

inline constexpr std::int32_t NB_SEGMENTS_MAX = 4096;
inline constexpr std::uint32_t LNG_SEGMENT_MAX = 4096;
inline constexpr std::size_t image_size = 65536;

// One run of stored bytes; it points into the image and holds no data of its own.
struct SEGMENT_HEX {
  std::uint32_t Address;
  std::uint32_t Length;
  std::uint8_t* pData;  // pImage + Address
};

struct SEGMENTS_HEX {
  std::uint8_t* pImage;  // set by the caller before every read
  std::int32_t NbreSegments;
  std::array<SEGMENT_HEX, NB_SEGMENTS_MAX> Segment;
};

// The rules of the reader that a check of a file made before the download
// (ondactl's) follows too, so that the two cannot disagree.

// The Intel HEX record types: the reader stores data records, stops at the end
// record and skips every other type.
enum HexRecordType : std::uint8_t {
  hex_data = 0,
  hex_end_of_file = 1,
  hex_extended_segment_address = 2,
  hex_start_segment_address = 3,
  hex_extended_linear_address = 4,
  hex_start_linear_address = 5,
};

// The reader takes at most this many characters of a line at once, its line
// feed included, and reads the rest as a line of its own.
inline constexpr std::size_t hex_line_limit = 255;
// A line of hex_line_limit characters, its line feed included, and the NUL.
inline constexpr int line_buffer_size = hex_line_limit + 1;

// Whether a data record of `count` bytes at `address` lies within the image.
constexpr bool fits_image(std::uint32_t address, std::uint32_t count) {
  return address + count <= image_size;
}

// Whether a data record of `count` bytes at `address` extends the segment
// before it rather than opening one: only when it follows on directly and the
// segment stays within LNG_SEGMENT_MAX.
constexpr bool extends_segment(std::uint32_t segment_address, std::uint32_t segment_length,
                               std::uint32_t address, std::uint32_t count) {
  return segment_address + segment_length == address && segment_length + count <= LNG_SEGMENT_MAX;
}

extern std::array<std::uint8_t, image_size> imageHEX;
extern SEGMENTS_HEX segHEX;

// Reads `stream` from where it stands up to its end-of-file record, storing every
// data record into table->pImage at its 16-bit load address (type 2 and the
// other record types are skipped; checksums are not read). A line whose second
// character is a space switches the read to the spaced layout for good.
//
// Result: the data bytes stored, or -1 when the stream ends before an
// end-of-file record, a line does not begin with ":", a field holds no
// hexadecimal digit where the record needs one (the line's end included), a
// data record would reach beyond the image, or the table is full. What was
// stored before the read ended stays in the image and the table; a record that
// ends the read stores nothing.
std::int32_t LoadHexFileGen(std::FILE* stream, SEGMENTS_HEX* table);

}  // namespace device_link
