// The cases of the waveform upload that the tests of the two generators'
// uploads on Linux and of the two built DLLs under Wine both run: what is
// written back into the record, the packets of whole uploads, the repeat mode
// in the start command, and each sample entry on the wire.
#pragma once

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "waveform_requests.h"

namespace waveform_testing {

enum class Generator { full, compact };

inline const char* name_of(Generator generator) {
  return generator == Generator::full ? "full" : "compact";
}

// An upload with Loop 0 of a record whose first entry is 77: NbreData of 0 or
// less sends nothing, and the clamps are written back all the same.
struct ClampCase {
  Generator generator;
  std::int32_t count;
  std::uint8_t time_base;
  std::int32_t reload;
  std::uint8_t time_base_after;
  std::int32_t reload_after;
};

inline void PrintTo(const ClampCase& c, std::ostream* out) {
  *out << name_of(c.generator) << " NbreData " << c.count << " BaseDeTemps " << int{c.time_base}
       << " Reload " << c.reload;
}

inline const std::vector<ClampCase> clamp_cases = {
    {Generator::full, 0, 7, 70000, 2, 65535},
    {Generator::full, -5, 1, -5, 1, 0},
    {Generator::full, INT32_MIN, 255, INT32_MAX, 2, 65535},
    {Generator::full, 1, 7, -5, 2, 0},
    {Generator::full, 1, 2, 65535, 2, 65535},
    // The compact generator has no time base: BaseDeTemps is left as it is.
    {Generator::compact, 0, 9, 65535, 9, 65496},
    {Generator::compact, -1, 9, 65535, 9, 65496},
    {Generator::compact, -1, 9, -1, 9, 0},
    {Generator::compact, INT32_MIN, 255, INT32_MAX, 255, 65496},
    {Generator::compact, 1, 9, 65535, 9, 65496},
    {Generator::compact, 1, 0, 65496, 0, 65496},
};

// A whole upload with Loop 1 and Reload 1000 of a record whose entry i is
// i % 200, through LanceGenerateur or _LanceGenerateur where a program has both.
struct UploadCase {
  Generator generator;
  bool c_flavour;
  const char* options;
  std::int32_t count;
  std::size_t samples_sent;
  std::vector<std::string> road;
};

inline void PrintTo(const UploadCase& c, std::ostream* out) {
  *out << name_of(c.generator) << (c.c_flavour ? " _LanceGenerateur " : " LanceGenerateur ")
       << c.options << " NbreData " << c.count;
}

inline const std::vector<UploadCase> upload_cases = {
    // 20000 is clamped to 16000 samples: 500 chunks of 32, or 62 of 256 and one of 128.
    {Generator::full, true, "speed=full", 20000, 16000, full_road({{500, 64}})},
    {Generator::full, false, "speed=high", 20000, 16000, full_road({{62, 512}, {1, 256}})},
    {Generator::full, false, "speed=high", 1, 1, full_road({{1, 2}})},
    {Generator::full, true, "speed=full", 100, 100, full_road({{3, 64}, {1, 8}})},
    // 10241 is clamped to 10240 samples: 160 chunks of 64, or 20 of 512.
    {Generator::compact, false, "speed=full", 10241, 10240, compact_road({{160, 64}})},
    {Generator::compact, true, "speed=high", 10241, 10240, compact_road({{20, 512}})},
    // No handshake: an instrument that never reports ready does not hold it up.
    {Generator::compact, true, "speed=high,busy=forever", 700, 700,
     compact_road({{1, 512}, {1, 188}})},
    {Generator::compact, false, "speed=full,busy=forever", 700, 700,
     compact_road({{10, 64}, {1, 60}})},
};

// An upload of two entries: the start command that ends it, as describe()
// gives it, and how the instrument plays.
struct LoopCase {
  Generator generator;
  std::int32_t loop;  // the whole slot of the export: only its low 8 bits count
  std::string start;
  bool playing;
  bool repeat;
};

inline void PrintTo(const LoopCase& c, std::ostream* out) {
  *out << name_of(c.generator) << " Loop " << c.loop;
}

inline const std::vector<LoopCase> loop_cases = {
    {Generator::full, 0, "command 2/64", true, false},
    {Generator::full, 1, "command 3/64", true, true},
    {Generator::full, 0x101, "command 3/64", true, true},
    // Only 1 repeats: no value gives the code of another command (2 + Loop
    // would give the stop code for 2, the upload marker for 255 and -1, Visual
    // Basic's True, and a query code for 19).
    {Generator::full, 2, "command 2/64", true, false},
    {Generator::full, 255, "command 2/64", true, false},
    {Generator::full, -1, "command 2/64", true, false},
    {Generator::full, 19, "command 2/64", true, false},
    {Generator::full, 254, "command 2/64", true, false},
    {Generator::compact, 0, "command 2/5", true, false},
    {Generator::compact, 1, "command 3/5", true, true},
    {Generator::compact, 2, "command 2/5", true, false},
    {Generator::compact, 255, "command 2/5", true, false},
    {Generator::compact, -1, "command 2/5", true, false},
};

// How each generator puts a sample entry on the wire.
struct SampleCase {
  std::int32_t entry;
  std::vector<std::uint8_t> full_bytes;  // low byte first
  std::uint8_t compact_byte;
};

inline const std::vector<SampleCase> sample_cases = {
    {0, {0x00, 0x00}, 0x00},       {128, {0x80, 0x00}, 0x80},       {255, {0xFF, 0x00}, 0xFF},
    {256, {0x00, 0x01}, 0xFF},     {1000, {0xE8, 0x03}, 0xFF},      {0x1234, {0x34, 0x12}, 0xFF},
    {0x12345, {0x45, 0x23}, 0xFF}, {INT32_MAX, {0xFF, 0xFF}, 0xFF}, {-1, {0xFF, 0xFF}, 0xFF},
    {-129, {0x7F, 0xFF}, 0x7F},    {-256, {0x00, 0xFF}, 0x00},      {INT32_MIN, {0x00, 0x00}, 0x00},
};

}  // namespace waveform_testing
