// The capture file of a simulated instrument, read back as pcap and, where
// tshark is installed, as tshark decodes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture_file.h"
#include "ondaro.h"
#include "registry.h"
#include "support.h"

namespace {

using test::Capture;
using test::CapturedRecord;

class CaptureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relative and short: the whole device name must fit in 51 characters.
    path_ = "capture-" + std::to_string(::getpid()) + ".pcap";
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // Opens, asks the status, sends one data chunk and closes.
  void run_session(const std::string& name) {
    const std::int32_t handle = SetPortOpen(test::narrow(name).get());
    ASSERT_GT(handle, 0);
    EXPECT_EQ(_IsBusy(handle), 1);
    std::array<std::uint8_t, 3> samples{0x10, 0x20, 0x30};
    EXPECT_EQ(SendPipe(handle, samples.data(), 3, 0), 1);
    SetPortClose(handle);
  }

  // The capture, each record holding exactly the data its header announces.
  Capture read_back() const {
    Capture capture = test::read_capture(path_);
    for (const CapturedRecord& record : capture.records) {
      EXPECT_EQ(record.bytes.size(), 64 + record.captured);
    }
    return capture;
  }

  std::filesystem::path path_;
};

TEST_F(CaptureFile, RecordsEveryRequestAsSubmissionAndCompletion) {
  run_session("sim,capture=" + path_.string());
  const Capture capture = read_back();
  EXPECT_EQ(capture.magic, 0xA1B2C3D4u);
  EXPECT_EQ(capture.link_type, 220u);
  // pipe information, device descriptor, bus-speed query and reply, status query
  // and reply, data chunk: seven requests, each a submission and a completion.
  ASSERT_EQ(capture.records.size(), 14u);
  for (std::size_t i = 0; i < capture.records.size(); i += 2) {
    EXPECT_EQ(capture.records[i].type, 'S');
    EXPECT_EQ(capture.records[i + 1].type, 'C');
    EXPECT_EQ(capture.records[i].id, capture.records[i + 1].id);
  }

  const CapturedRecord& descriptor = capture.records[3];
  EXPECT_EQ(capture.records[2].setup, (std::array<std::uint8_t, 8>{0x80, 6, 0, 1, 0, 0, 18, 0}));
  EXPECT_EQ(descriptor.data.size(), 18u);
  EXPECT_EQ(descriptor.status, 0);

  const CapturedRecord& query = capture.records[4];
  EXPECT_EQ(query.transfer, 3);
  EXPECT_EQ(query.endpoint, 0x01);
  ASSERT_EQ(query.data.size(), 64u);
  EXPECT_EQ(query.data[0], 15);
  const CapturedRecord& reply = capture.records[7];
  EXPECT_EQ(reply.endpoint, 0x81);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.data.size(), 64u);

  const CapturedRecord& chunk = capture.records[12];
  EXPECT_EQ(chunk.endpoint, 0x02);
  EXPECT_EQ(chunk.data, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
  EXPECT_EQ(capture.records[13].length, 3u);
}

TEST_F(CaptureFile, ATransferThatMovesNothingIsAStall) {
  const std::string name = "sim,link=down,capture=" + path_.string();
  const std::int32_t handle = SetPortOpen(test::narrow(name).get());
  ASSERT_GT(handle, 0);
  const Capture capture = read_back();
  ASSERT_EQ(capture.records.size(), 6u) << "the bus-speed query fails at its send";
  EXPECT_EQ(capture.records[5].status, -32);
  EXPECT_EQ(capture.records[5].length, 0u);
}

TEST_F(CaptureFile, AnExistingFileIsNeverOverwritten) {
  std::ofstream(path_) << "keep me";
  const std::string name = "sim,capture=" + path_.string();
  EXPECT_EQ(SetPortOpen(test::narrow(name).get()), 0);
  EXPECT_EQ(sim::find_instrument(name), nullptr);
  std::ifstream kept(path_);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep me");
}

TEST_F(CaptureFile, TsharkDecodesIt) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
  run_session("sim,capture=" + path_.string());
  const std::string command = "tshark -r " + path_.string() +
                              " -T fields -e usb.urb_type -e usb.transfer_type"
                              " -e usb.endpoint_address -e usb.capdata 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  std::array<char, 512> line;
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) lines.emplace_back(line.data());
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[4].substr(0, lines[4].find('\t', lines[4].find('\t') + 1)), "'S'\t0x03");
  EXPECT_NE(lines[12].find("0x02"), std::string::npos) << lines[12];
  EXPECT_NE(lines[12].find("102030"), std::string::npos) << lines[12];
  EXPECT_NE(lines[7].find("0x81"), std::string::npos) << lines[7];
}

}  // namespace
