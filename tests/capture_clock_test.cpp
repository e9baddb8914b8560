// A capture's time stamps at a time that the test sets. The capture reads the
// time with gettimeofday, which this program defines in place of the C
// library's (every call of the program reaches this one, under whichever name
// the C library's header gives it), so that it can be after 2038, when a
// 32-bit time_t runs out.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ondaro.h"
#include "support.h"

namespace {

// Seconds since 1970 that the clock stands at; 0: the real time.
std::atomic<std::int64_t> set_seconds{0};
inline constexpr std::int32_t set_microseconds = 250'000;

}  // namespace

extern "C" int gettimeofday(struct timeval* __restrict time, void* __restrict) noexcept {
  const std::int64_t seconds = set_seconds;
  if (seconds == 0) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
    time->tv_sec = now.tv_sec;
    time->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
    return 0;
  }
  time->tv_sec = static_cast<time_t>(seconds);
  time->tv_usec = set_microseconds;
  return 0;
}

namespace {

std::uint64_t little_endian(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// 2040-01-01 00:00:00 UTC: past 2038, and within the pcap header's 32 unsigned bits.
TEST(CaptureClock, TimeStampsAfter2038) {
  constexpr std::int64_t after_2038 = 2'208'988'800;
  const std::string path = "clock-" + std::to_string(::getpid()) + ".pcap";
  std::filesystem::remove(path);
  set_seconds = after_2038;
  const std::int32_t handle = SetPortOpen(test::narrow("sim,capture=" + path).get());
  set_seconds = 0;
  ASSERT_GT(handle, 0);
  SetPortClose(handle);

  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  std::filesystem::remove(path);
  ASSERT_GT(bytes.size(), 24u + 16 + 64);
  // The first record's pcap header, then its usbmon header's own time stamp.
  EXPECT_EQ(little_endian(&bytes[24], 4), static_cast<std::uint64_t>(after_2038));
  EXPECT_EQ(little_endian(&bytes[28], 4), static_cast<std::uint64_t>(set_microseconds));
  EXPECT_EQ(little_endian(&bytes[24 + 16 + 16], 8), static_cast<std::uint64_t>(after_2038));
  EXPECT_EQ(little_endian(&bytes[24 + 16 + 24], 4), static_cast<std::uint64_t>(set_microseconds));
}

}  // namespace
