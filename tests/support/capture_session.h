// A session of every kind of request that a port takes, run on any device
// name with a capture, and the comparison of two such captures record by
// record, their URB ids and times aside: for the tests of real devices.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture_file.h"
#include "compact/upload.h"
#include "full/upload.h"
#include "ondaro.h"
#include "support.h"
#include "transfers.h"
#include "usb_port.h"
#include "waveform_requests.h"
#include "waveform_upload.h"

namespace capture_testing {

using usb_test::Port;

// Short, since a device name holds at most 51 characters (49 for the firmware
// download): in the temporary folder while that is short, else in the working
// folder; unique to the test process.
inline std::string capture_path(const std::string& label) {
  const std::string name = "ondaro" + std::to_string(::getpid()) + label + ".pcap";
  const std::string folder = ::testing::TempDir();
  return folder.size() + name.size() <= 30 ? folder + name : name;
}

// The records of a capture, each with its URB id and timestamps blanked.
inline std::vector<std::vector<std::uint8_t>> records_of(const std::string& path) {
  std::vector<std::vector<std::uint8_t>> records;
  for (const test::CapturedRecord& record : test::read_capture(path).records) {
    records.push_back(test::without_id_and_time(record));
  }
  return records;
}

// Every kind of request that a port takes, from its open to its close: the
// queries, both uploads, a restart and a stop, raw transfers.
inline void run_session(const std::string& name) {
  Port port(name);
  ASSERT_NE(port.handle(), 0) << name;
  EXPECT_EQ(DefineUSB(port.handle()), 512);
  EXPECT_EQ(_IsBusy(port.handle()), 1);
  EXPECT_NE(usb_test::version_of(port.handle()), "");

  auto record = waveform_testing::make_record(600, 2, 4321);
  for (std::int32_t i = 0; i < 600; ++i) record->BufferOut[i] = i * 7 + 3;
  EXPECT_EQ(full_generator::LanceGenerateurGen(port.link_handle(), 1, record.get()),
            device_link::upload_started);
  record->NbreData = 300;
  EXPECT_EQ(compact_generator::LanceGenerateurGen(port.link_handle(), 0, record.get()),
            device_link::upload_started);
  LanceRapide(port.handle(), 0, record.get());
  EXPECT_EQ(StopGenerateur(port.handle()), 1);

  std::vector<std::uint8_t> block(4 + 100, 0x5A);
  test::set_block_count(block.data(), 100);
  EXPECT_EQ(SendUSBDataX(port.handle(), block.data(), device_link::EpGenerateur), 1);
  std::uint8_t query[64] = {device_link::version_query_code};
  EXPECT_EQ(SendPipe(port.handle(), query, 64, device_link::EpCommande), 1);
  test::set_block_count(block.data(), 64);
  EXPECT_EQ(GetUSBDataX(port.handle(), block.data(), device_link::EpReponse), 64);
}

// Record by record, each difference named by its record and first byte.
inline void expect_same_records(const std::vector<std::vector<std::uint8_t>>& expected,
                                const std::vector<std::vector<std::uint8_t>>& actual) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    const auto [at, _] = std::ranges::mismatch(actual[i], expected[i]);
    const auto offset = at - actual[i].begin();
    ADD_FAILURE() << "record " << i << " differs from byte " << offset << " on (of "
                  << actual[i].size() << " and " << expected[i].size() << " bytes)";
  }
}

inline void expect_same_records(const std::string& expected_path, const std::string& actual_path) {
  expect_same_records(records_of(expected_path), records_of(actual_path));
}

}  // namespace capture_testing
