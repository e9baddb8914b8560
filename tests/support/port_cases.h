// The cases of the port queries that the tests of the Device link on Linux and
// of the built DLLs under Wine both run. Options are those of a simulated
// instrument ("KEY=VALUE,...").
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace port_testing {

// _IsBusy's answer: the status byte widened as signed, or 0 for no reply.
struct StatusCase {
  const char* options;
  std::int32_t expected;
};

inline constexpr StatusCase status_cases[] = {
    {"status=1", 1},    {"status=127", 127}, {"status=128", -128},
    {"status=255", -1}, {"reply=none", 0},   {"link=down", 0},
};

// GetVersionSysteme's string: the instrument's version reply read as 16-bit
// text up to the first zero character.
struct VersionStringCase {
  std::string version;
  std::string bytes;
};

inline const std::vector<VersionStringCase> version_string_cases = {
    {"ABCD", "ABCD"},
    {"ABC", std::string("ABC\0", 4)},
    {"", ""},
    {std::string(32, 'v'), std::string(32, 'v')},
    {std::string(70, 'w'), std::string(64, 'w')},  // no terminator in the 64-byte reply
};

// _GetVersion into a character buffer takes the bytes of the reply that
// arrived, `count` of the version `buffer_version`.
struct VersionBufferCase {
  const char* options;
  std::size_t count;
};

inline constexpr VersionBufferCase version_buffer_cases[] = {
    {"reply=full", 64}, {"reply=10", 10}, {"reply=1", 1}};

inline constexpr char buffer_version[] = "V1.2";

// A buffer filled with '#' before the call of `c`.
using VersionBuffer = std::array<char, 80>;

inline void expect_version_in_buffer(const VersionBuffer& buffer, const VersionBufferCase& c) {
  std::string expected = std::string(buffer_version).substr(0, c.count);
  expected.resize(c.count, '\0');
  EXPECT_EQ(std::string(buffer.data(), c.count), expected);
  EXPECT_EQ(buffer[c.count], '\0');
  EXPECT_EQ(buffer[c.count + 1], '#') << "nothing past the count and its zero byte";
}

// Instruments whose version query fails.
inline constexpr const char* failed_query_options[] = {"reply=none", "link=down"};

}  // namespace port_testing
