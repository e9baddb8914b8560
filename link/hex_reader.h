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
// 255 characters of a line, its line feed included, and the NUL.
inline constexpr int line_buffer_size = 256;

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
