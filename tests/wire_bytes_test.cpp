// The bytes on the wire do not depend on the host: the same calls, captured on
// any host, make the frames of tests/fixtures/wire-frames.txt, which an x86
// host wrote (URB ids and times aside, which no two runs share).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot_call.h"
#include "capture_file.h"
#include "hex_text.h"
#include "ondaro.h"
#include "protocol.h"
#include "registry.h"
#include "support.h"
#include "temp_file.h"

namespace {

constexpr std::uint16_t segment_address = 0x0100;
// Matched against the second setup byte, which in a USB setup packet is the request code.
constexpr std::uint8_t anchor_load_request = 0xA0;

// Each byte becomes two lowercase digits with nothing between them, so 0x0a, 0xff gives "0aff";
// the fixture's lines must have this form to compare equal. The third place in the buffer holds
// snprintf's closing null.
std::string hex_line(const std::vector<std::uint8_t>& bytes) {
  std::string line;
  for (const std::uint8_t byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    line += digits;
  }
  return line;
}

std::vector<std::string> fixture_lines() {
  // A file that does not open yields no lines and no error here, so the test that compares frames
  // asserts that the list is not empty.
  std::ifstream file(WIRE_FRAMES_FILE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// The process number in the file name keeps test processes that share a folder apart, and TearDown
// removes the capture so that the next test of the same process starts without one.
class WireBytes : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }

  // Open (pipe table, descriptor, bus-speed query on pipe 1, its reply on pipe
  // 2), the version query, three bytes on pipe 0, close, then a firmware load
  // of one segment at 0x0100.
  void make_the_calls() {
    // A fatal assertion leaves just this helper, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    const std::int32_t handle = SetPortOpen(test::narrow(name_).get());
    ASSERT_GT(handle, 0);
    test::Bstr version;
    EXPECT_EQ(GetVersionSysteme(handle, version.address()), 1);
    std::uint8_t samples[] = {0x10, 0x20, 0x30};
    EXPECT_EQ(SendPipe(handle, samples, sizeof samples, device_link::EpGenerateur), 1);
    EXPECT_EQ(SetPortClose(handle), 1);
    const TempFile firmware(hex_text::data_record(segment_address, segment_) +
                            hex_text::end_of_file);
    EXPECT_EQ(call_send_boot(BootFlavour::visual_basic, name_, firmware.path()), 0);
  }

  // Declared before name_, whose initialiser reads it: members are initialised in the order of
  // their declaration.
  const std::string path_ = "wire-" + std::to_string(::getpid()) + ".pcap";
  const std::string name_ = "sim,capture=" + path_;
  const std::vector<std::uint8_t> segment_ = hex_text::pattern_bytes(segment_address, 16);
};

TEST_F(WireBytes, TheSegmentAndThePipesReachTheirPlaces) {
  ASSERT_NO_FATAL_FAILURE(make_the_calls());
  sim::Instrument* instrument = sim::find_instrument(name_);
  ASSERT_NE(instrument, nullptr);
  const auto& memory = instrument->firmware().memory();
  EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + segment_address,
                                      memory.begin() + segment_address + segment_.size()),
            segment_);

  bool segment_seen = false;
  bool version_query_seen = false;
  bool reply_seen = false;
  for (const test::CapturedRecord& record : test::read_capture(path_).records) {
    if (record.type != 'S') continue;
    if (record.has_setup && record.setup[1] == anchor_load_request && record.data == segment_) {
      // The setup packet holds its value field low byte first: 0x00 then 0x01 gives 0x0100.
      EXPECT_EQ(record.setup[2] | record.setup[3] << 8, segment_address);
      segment_seen = true;
    }
    if (record.endpoint == 0x01 && !record.data.empty() &&
        record.data[0] == device_link::version_query_code) {
      version_query_seen = true;
    }
    // Bit 7 of a USB endpoint address marks the direction to the host, so 0x81 is the inbound side
    // of endpoint 1 and 0x01 the outbound side.
    if (record.endpoint == 0x81) reply_seen = true;
  }
  EXPECT_TRUE(segment_seen) << "no anchor download carried the segment";
  EXPECT_TRUE(version_query_seen) << "pipe 1 did not reach endpoint 0x01";
  EXPECT_TRUE(reply_seen) << "pipe 2 did not reach endpoint 0x81";
}

TEST_F(WireBytes, EveryHostMakesTheSameFrames) {
  ASSERT_NO_FATAL_FAILURE(make_the_calls());
  const test::Capture capture = test::read_capture(path_);
  const std::vector<std::string> expected = fixture_lines();
  ASSERT_FALSE(expected.empty()) << "cannot read " << WIRE_FRAMES_FILE;
  EXPECT_EQ(capture.magic, 0xA1B2C3D4u);
  EXPECT_EQ(capture.link_type, 220u);
  // Fatal, because the loop below indexes both lists by the same number.
  ASSERT_EQ(capture.records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(hex_line(test::without_id_and_time(capture.records[i])), expected[i])
        << "frame " << i;
  }
}

}  // namespace
