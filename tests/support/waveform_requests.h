// What the waveform operations put on the wire, in words: the requests a
// simulated instrument took, the packet roads of whole uploads, and records
// to upload, and the checks of a whole upload. Shared by the tests of the Device link and of the
// built DLLs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "instrument.h"
#include "ondaro.h"

namespace waveform_testing {

// A request in a word or two: "data N" for N bytes on the data pipe,
// "command C/N" for N bytes of command code C, "read" for a reply read.
inline std::string describe(const sim::Request& request) {
  if (request.kind == sim::RequestKind::bulk_read) return "read";
  if (request.kind != sim::RequestKind::bulk_write) return "other";
  const std::string size = std::to_string(request.data.size());
  if (request.pipe == 0) return "data " + size;
  return "command " + std::to_string(request.data.empty() ? -1 : request.data[0]) + "/" + size;
}

inline std::vector<std::string> transcript(const std::vector<sim::Request>& requests) {
  std::vector<std::string> words;
  for (const sim::Request& request : requests) words.push_back(describe(request));
  return words;
}

inline const std::string marker = "command 1/1";
inline const std::vector<std::string> status_query = {"command 21/64", "read"};

// Every byte sent on the data pipe, in order.
inline std::vector<std::uint8_t> sample_bytes(const std::vector<sim::Request>& requests) {
  std::vector<std::uint8_t> bytes;
  for (const sim::Request& request : requests) {
    if (request.kind == sim::RequestKind::bulk_write && request.pipe == 0) {
      bytes.insert(bytes.end(), request.data.begin(), request.data.end());
    }
  }
  return bytes;
}

// The time from request `index` to the one after it.
inline std::chrono::nanoseconds gap_after(const std::vector<sim::Request>& requests,
                                          std::size_t index) {
  return requests.at(index + 1).time - requests.at(index).time;
}

// The tick counter counts whole milliseconds, so a wait of 100 ms can end up to
// 1 ms short on a finer clock.
inline constexpr auto marker_wait_at_least = std::chrono::milliseconds(99);

// A zeroed record (the sample array is 64 KB, too large for a test's stack).
inline std::unique_ptr<DATA_GENERATEUR> make_record(std::int32_t count, std::uint8_t time_base,
                                                    std::int32_t reload) {
  auto record = std::make_unique<DATA_GENERATEUR>();
  record->NbreData = count;
  record->BaseDeTemps = time_base;
  record->Reload = reload;
  return record;
}

struct Chunks {
  int repeat;
  int bytes;
};

// The road of an upload with Loop 1 in the full generator: marker, each data
// chunk with the ready handshake after it, marker again, start.
inline std::vector<std::string> full_road(std::vector<Chunks> chunks) {
  std::vector<std::string> road{marker};
  for (const Chunks& run : chunks) {
    for (int i = 0; i < run.repeat; ++i) {
      road.push_back("data " + std::to_string(run.bytes));
      road.insert(road.end(), status_query.begin(), status_query.end());
    }
  }
  road.push_back(marker);
  road.push_back("command 3/64");
  return road;
}

// The same in the compact generator: marker, the data chunks back to back,
// the five-byte start.
inline std::vector<std::string> compact_road(std::vector<Chunks> chunks) {
  std::vector<std::string> road{marker};
  for (const Chunks& run : chunks) {
    road.insert(road.end(), static_cast<std::size_t>(run.repeat),
                "data " + std::to_string(run.bytes));
  }
  road.push_back("command 3/5");
  return road;
}

// Checks an upload with Loop 1 and Reload 1000 of a record whose entry i is
// i % 200: the road of its packets, the 100 ms after each marker, the first
// `samples_sent` entries on the wire (each padded to its width) and in the
// instrument, which plays them.
inline void expect_whole_upload(sim::Instrument& instrument, const std::vector<std::string>& road,
                                std::size_t samples_sent, std::size_t bytes_per_sample) {
  const auto& requests = instrument.requests();
  ASSERT_EQ(transcript(requests), road);
  for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
    if (describe(requests[i]) == marker) {
      EXPECT_GE(gap_after(requests, i), marker_wait_at_least) << "after request " << i;
    }
  }
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < samples_sent; ++i) {
    expected.push_back(static_cast<std::uint8_t>(i % 200));
    if (bytes_per_sample == 2) expected.push_back(0);
  }
  EXPECT_EQ(sample_bytes(requests), expected);
  EXPECT_EQ(instrument.firmware().waveform(), expected);
  const sim::Playback& playback = instrument.firmware().playback();
  EXPECT_TRUE(playback.playing);
  EXPECT_TRUE(playback.repeat);
  EXPECT_EQ(playback.reload, 1000);
}

}  // namespace waveform_testing
