// Arbitrary bytes as a firmware file for the HEX reader. The sanitizers catch
// a read or write outside any buffer; the checks below catch a table that
// points outside the image or does not add up to what the read stored.
#include <cstdint>
#include <cstdio>

#include "hex_reader.h"

using namespace device_link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  segHEX.pImage = imageHEX.data();
  const std::int32_t result = LoadHexFileGen(stream, &segHEX);
  std::fclose(stream);

  if (result < -1) __builtin_trap();
  if (segHEX.NbreSegments < 0 || segHEX.NbreSegments > NB_SEGMENTS_MAX) __builtin_trap();
  std::int64_t covered = 0;
  for (std::int32_t i = 0; i < segHEX.NbreSegments; ++i) {
    const SEGMENT_HEX& segment = segHEX.Segment[static_cast<std::size_t>(i)];
    if (segment.Length > LNG_SEGMENT_MAX) __builtin_trap();
    if (segment.Address + segment.Length > image_size) __builtin_trap();
    if (segment.pData != imageHEX.data() + segment.Address) __builtin_trap();
    covered += segment.Length;
  }
  // Every stored byte lengthens exactly one segment.
  if (result >= 0 && covered != result) __builtin_trap();
  return 0;
}
