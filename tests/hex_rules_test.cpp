// The download's HEX reader and ondactl's firmware check on the same files: the
// check must refuse what the reader refuses, and plan the segments that the
// download writes (those that start below the RAM limit) as the reader makes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hex_reader.h"
#include "hex_text.h"
#include "protocol_facts.h"
#include "temp_file.h"
#include "tools/ondactl/firmware_check.h"

namespace {

using device_link::hex_line_limit;
using device_link::LNG_SEGMENT_MAX;
using hex_text::contiguous_records;
using hex_text::data_record;
using hex_text::end_of_file;

struct ReaderResult {
  bool refused;
  std::size_t segments_written = 0;
  std::size_t bytes_written = 0;
};

// Stores the content as a real file, because the reader takes a stream. A file that cannot be
// opened fails the test but does not end it: the result then counts as refused, as with any
// negative return from the reader.
ReaderResult read_with_the_reader(const std::string& content) {
  const TempFile file(content);
  // Binary mode passes the carriage returns of the "\r\n" cases to the reader unchanged.
  std::FILE* stream = std::fopen(file.path().c_str(), "rb");
  if (stream == nullptr) ADD_FAILURE() << "cannot open " << file.path();
  // The table only points to its image bytes, so the pointer must be set before the load.
  device_link::segHEX.pImage = device_link::imageHEX.data();
  const std::int32_t stored =
      stream == nullptr ? -1 : device_link::LoadHexFileGen(stream, &device_link::segHEX);
  if (stream != nullptr) std::fclose(stream);
  ReaderResult result{stored < 0};
  for (std::int32_t i = 0; i < device_link::segHEX.NbreSegments; ++i) {
    const auto& segment = device_link::segHEX.Segment[static_cast<std::size_t>(i)];
    // Only the start address decides: a segment that starts below the limit counts with its full
    // length, even where it crosses the limit.
    if (segment.Address >= protocol::facts.boot_ram_limit) continue;
    ++result.segments_written;
    result.bytes_written += segment.Length;
  }
  return result;
}

// A data record whose line is `length` characters before its line end: its
// count makes up the rest, with extra data pairs after the checksum when needed.
std::string record_line_of(std::size_t length, const char* line_end) {
  // Eleven characters are fixed: the colon, two count digits, four address digits, two type digits
  // and two checksum digits. Each data byte adds two. A length of 20 gives 4 bytes and a line of
  // 19, so one '0' is appended below. A length under 11 would wrap around, as the type is
  // unsigned.
  const std::size_t count = (length - 11) / 2;
  std::string line = data_record(0x0100, std::vector<std::uint8_t>(count, 0x5A));
  line.pop_back();  // its line feed
  line.append(length - line.size(), '0');
  return line + line_end;
}

std::string without_line_feed(std::string line) {
  line.pop_back();
  return line;
}

// Cuts the last three characters, two checksum digits and the line feed, then puts the line feed
// back: ":020000000102FB\n" becomes ":020000000102\n". The line must end in a bare line feed.
std::string without_checksum(const std::string& line) {
  return line.substr(0, line.size() - 3) + "\n";
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct Case {
  const char* name;
  std::string content;
};

class HexRules : public ::testing::TestWithParam<Case> {};

// Both sides get the same bytes, one through a file and one in memory. For a refused file the plan
// must be zero, whatever segments the reader had gathered before it gave up.
TEST_P(HexRules, TheCheckPlansWhatTheReaderReads) {
  const std::string& content = GetParam().content;
  const ReaderResult reader = read_with_the_reader(content);
  const ondactl::FirmwarePlan plan = ondactl::check_firmware(content);
  ASSERT_TRUE(plan.known) << "the check followed the reader";
  EXPECT_EQ(plan.refused, reader.refused);
  EXPECT_EQ(plan.segments_written, reader.refused ? 0 : reader.segments_written);
  EXPECT_EQ(plan.bytes_written, reader.refused ? 0 : reader.bytes_written);
}

const std::string eof = end_of_file;
const std::string last_eof = ":00000001FF";  // without a line feed

// The limit cases count the line end: hex_line_limit - 1 characters and "\n" fill the limit
// exactly, and one more character passes it; "\r\n" takes two, so that line starts from
// hex_line_limit - 2. The last lines have no line end and are padded with zeros to the limit
// itself, then to two past it. In the record at 0xFFFF the second byte would fall at 0x10000,
// beyond a 16-bit address.
INSTANTIATE_TEST_SUITE_P(
    SameFiles, HexRules,
    ::testing::Values(
        Case{"one_record", data_record(0, {1, 2, 3}) + eof},
        Case{"contiguous_records_merge", contiguous_records(0, 16, 256) + eof},
        Case{"merging_stops_at_the_segment_limit",
             contiguous_records(0, 16, LNG_SEGMENT_MAX + 48) + eof},
        Case{"a_gap_opens_a_segment", data_record(0, {1}) + data_record(2, {2}) + eof},
        Case{"a_record_back_opens_a_segment", data_record(8, {1}) + data_record(0, {2}) + eof},
        Case{"segments_from_the_ram_limit_on_are_skipped",
             data_record(0, {1}) + data_record(0x2000, {2, 3}) + eof},
        Case{"other_record_types_are_skipped",
             hex_text::record(device_link::hex_extended_linear_address, 0, {0, 1}) +
                 hex_text::record(device_link::hex_start_linear_address, 0, {0, 0, 0, 0}) +
                 hex_text::record(9, 0, {}) + data_record(0, {7}) + eof},
        Case{"records_after_the_end_are_not_read", data_record(0, {1}) + eof + data_record(2, {2})},
        Case{"an_end_record_without_a_line_feed", data_record(0, {1}) + last_eof},
        Case{"no_end_record", data_record(0, {1})},
        Case{"a_record_without_its_checksum", without_checksum(data_record(0, {1, 2})) + eof},
        Case{"an_end_record_without_its_checksum", data_record(0, {1}) + ":00000001\n"},
        Case{"a_record_short_of_its_data", data_record(0, {1, 2}).substr(0, 11) + "\n" + eof},
        Case{"characters_after_the_checksum",
             without_line_feed(data_record(0, {1})) + "0 x\n" + eof},
        Case{"an_empty_file", ""}, Case{"a_line_without_a_colon", data_record(0, {1}) + "\n" + eof},
        Case{"a_record_that_runs_past_the_image", data_record(0xFFFF, {1, 2}) + eof},
        Case{"a_line_at_the_limit", record_line_of(hex_line_limit - 1, "\n") + eof},
        Case{"a_line_past_the_limit", record_line_of(hex_line_limit, "\n") + eof},
        Case{"a_line_at_the_limit_with_a_carriage_return",
             record_line_of(hex_line_limit - 2, "\r\n") + eof},
        Case{"a_line_past_the_limit_by_its_carriage_return",
             record_line_of(hex_line_limit - 1, "\r\n") + eof},
        Case{"a_last_line_at_the_limit_without_a_line_feed",
             data_record(0, {1}) + last_eof + std::string(hex_line_limit - last_eof.size(), '0')},
        Case{"a_last_line_past_the_limit_without_a_line_feed",
             data_record(0, {1}) + last_eof +
                 std::string(hex_line_limit + 2 - last_eof.size(), '0')}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
