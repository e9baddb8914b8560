/*
 * Reads Intel HEX text by the rules of the download's reader and predicts what a load would write,
 * skip or refuse. check_firmware() cuts the text into the pieces that the download would take and
 * passes them in order to one FirmwareChecker, whose read() collects problems and segments until
 * it returns false. finish() then turns the segments into totals, once, since it moves the plan
 * out. A refusal means that nothing is sent; a plan that is not "known" means that the check gave
 * up where the download reads on. The helpers before it find binary content and take out comment
 * lines.
 */
#include "firmware_check.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "hex_reader.h"
#include "protocol_facts.h"
#include "report.h"

namespace ondactl {
namespace {

// The reader's rules (hex_reader.h), which the check follows.
using device_link::extends_segment;
using device_link::fits_image;
using device_link::hex_line_limit;
using device_link::NB_SEGMENTS_MAX;
using protocol::facts;

}  // namespace

// One full line buffer for each byte of the image, so even records that carry a single data byte
// have room. The cast makes the product a std::size_t.
const std::size_t firmware_file_limit =
    device_link::image_size * static_cast<std::size_t>(device_link::line_buffer_size);

namespace {

std::string line_text(std::size_t line) { return "line " + std::to_string(line) + ": "; }

// The bytes of the pairs of hexadecimal digits that `digits` begins with.
std::vector<std::uint8_t> leading_bytes(std::string_view digits) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at + 2 <= digits.size(); at += 2) {
    std::uint8_t byte = 0;
    const auto [stop, error] =
        std::from_chars(digits.data() + at, digits.data() + at + 2, byte, 16);
    // from_chars accepts "1G" as 1 without an error, so the place where it stopped has to be
    // tested too. "1001G0" therefore gives 0x10, 0x01, and a single digit left at the end is
    // dropped by the loop's bound.
    if (stop != digits.data() + at + 2 || error != std::errc()) break;
    bytes.push_back(byte);
  }
  return bytes;
}

// What the download's reader does with a line that is not a record.
std::string not_a_record(std::string_view line) {
  if (line.empty()) return "a blank line";
  if (line[0] == '#') return "a comment";
  return "not a record: it does not begin with ':'";
}

// A run of data gathered from one or more consecutive records, at the 16-bit address of its first
// record; extended addresses are not part of it.
struct Segment {
  std::uint32_t address;
  std::uint32_t length;
};

class FirmwareChecker {
 public:
  FirmwarePlan finish(bool ended) {
    // `ended` is true whenever read() returned false, whatever the reason. Empty content reaches
    // this line with it false, and is refused for want of an end record.
    if (!ended && !plan_.refused && plan_.known) refuse("no end record (type 01)");
    for (const Segment& segment : segments_) {
      // Only the start decides: a segment that begins below the limit is counted whole, even if it
      // runs past it.
      if (segment.address < facts.boot_ram_limit) {
        ++plan_.segments_written;
        plan_.bytes_written += segment.length;
      } else {
        // The first in the order of the file, which need not be the lowest address.
        if (skipped_segments_++ == 0) first_skipped_ = segment.address;
        skipped_bytes_ += segment.length;
      }
    }
    if (skipped_segments_ > 0 && !plan_.refused) {
      plan_.problems.push_back(count_of(skipped_bytes_, "byte") + " in " +
                               count_of(skipped_segments_, "segment") + " from " +
                               hex(first_skipped_, 4) +
                               " on: the download writes only segments that start below " +
                               hex(facts.boot_ram_limit, 4) + " and skips these");
    }
    // The download sends nothing after a refusal, so totals gathered before that point must not be
    // shown as written.
    if (plan_.refused) {
      plan_.segments_written = 0;
      plan_.bytes_written = 0;
    }
    return std::move(plan_);
  }

  // Reads one line as the download reads it, its line feed taken off; `cut`: the
  // line went on past what the download takes at once. False once the download
  // would read no further.
  bool read(std::string_view line, bool cut, std::size_t number) {
    if (cut) {
      plan_.problems.push_back(line_text(number) + "longer than " +
                               std::to_string(hex_line_limit - 1) +
                               " characters: the download reads what follows as a line of its own");
    }
    // Files with CR LF line ends read like the others, and a line that holds just a carriage
    // return counts as blank.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] != ':') return refuse(line_text(number) + not_a_record(line));
    if (line.size() > 1 && line[1] == ' ') {
      plan_.problems.push_back(line_text(number) +
                               "a record in the spaced layout, which the download reads and this "
                               "check does not: what it writes from here on is not known");
      plan_.known = false;
      return false;
    }
    const std::vector<std::uint8_t> bytes = leading_bytes(line.substr(1));
    // What the download reads of a record: its count, address, type and data.
    if (bytes.size() < 4 || bytes.size() < 4u + bytes[0]) return read_part(line, bytes, number);
    const std::uint8_t count = bytes[0];
    // Only a warning, because the download does without the checksum; the data still counts.
    if (bytes.size() < 5u + count) {
      plan_.problems.push_back(line_text(number) + "no checksum");
    } else {
      check_sum(std::span(bytes).first(5u + count), number);
      // The colon and two digits per byte: with a count of 16 that is 1 + 2 * 21 = 43 characters.
      if (line.size() > 1 + 2 * (5u + count)) {
        plan_.problems.push_back(line_text(number) + "characters after the checksum, not read");
      }
    }
    // Counts the end record and the skipped types too, but not the incomplete records that
    // read_part() handled above.
    ++plan_.records;
    const auto address = static_cast<std::uint32_t>(bytes[1] << 8 | bytes[2]);
    const std::span<const std::uint8_t> payload = std::span(bytes).subspan(4, count);
    switch (bytes[3]) {
      case device_link::hex_data:
        return read_data(address, count, number);
      case device_link::hex_end_of_file:
        return false;
      case device_link::hex_extended_segment_address:
      case device_link::hex_extended_linear_address:
        // Type 02 counts in units of 16 bytes and type 04 in units of 65536, so 0x1000 in the
        // first and 0x0001 in the second both give 0x10000. The base serves the warning in
        // read_data() and does not move the data.
        base_ =
            value_of(payload) << (bytes[3] == device_link::hex_extended_segment_address ? 4 : 16);
        base_line_ = number;
        // Each extended address may warn once of its own, at the first data record after it.
        base_reported_ = false;
        return true;
      case device_link::hex_start_segment_address:
      case device_link::hex_start_linear_address:
        if (value_of(payload) != 0) {
          plan_.problems.push_back(line_text(number) + "start address " +
                                   hex(value_of(payload), 8) +
                                   " ignored: the CPU starts at 0x0000 when it is released");
        }
        return true;
      default:
        plan_.problems.push_back(line_text(number) + "record type " + hex(bytes[3], 2) +
                                 " is not Intel HEX; the download skips it");
        return true;
    }
  }

 private:
  // A line that ends, or stops being pairs of hexadecimal digits, before the
  // fields that the download reads of its record. An end record or a record the
  // download skips needs only its type; a data record whose line ends early is
  // refused; other digits the download reads by rules the check does not follow.
  bool read_part(std::string_view line, const std::vector<std::uint8_t>& bytes,
                 std::size_t number) {
    const std::string where = line_text(number);
    // Tested before the length of the line, since the type alone settles these two cases:
    // ":10000001" promises 16 bytes and has none, yet it ends the file.
    if (bytes.size() >= 4 && bytes[3] == device_link::hex_end_of_file) {
      plan_.problems.push_back(where +
                               "an end record without all its fields; the download ends there");
      return false;
    }
    if (bytes.size() >= 4 && bytes[3] != device_link::hex_data) {
      plan_.problems.push_back(where + "a record of type " + hex(bytes[3], 2) +
                               " without all its fields; the download skips it");
      return true;
    }
    const bool ends_after_the_pairs = line.size() == 1 + 2 * bytes.size();
    // ":1001" ends after two whole pairs and is refused. ":1001G0" does not, but 7 characters hold
    // no more than a count and an address, so it is refused too. ":1001000G" has 9 characters and
    // three pairs, and its outcome is left open.
    if (ends_after_the_pairs || line.size() <= 7) {
      return refuse(where +
                    "not a whole record: pairs of hexadecimal digits for a count, an address, a "
                    "type, the data and a checksum");
    }
    plan_.problems.push_back(where +
                             "characters that are not pairs of hexadecimal digits, which the "
                             "download reads and this check does not: what it writes from here on "
                             "is not known");
    plan_.known = false;
    return false;
  }

  static std::uint32_t value_of(std::span<const std::uint8_t> payload) {
    std::uint32_t value = 0;
    // High byte first: 0x12, 0x34 gives 0x1234. No bytes give 0, and of more than four the last
    // four remain.
    for (const std::uint8_t byte : payload) value = value << 8 | byte;
    return value;
  }

  // Returns false so that a caller can report and stop reading in one statement.
  bool refuse(std::string problem) {
    plan_.problems.push_back(problem + "; the download stops reading there and sends nothing");
    plan_.refused = true;
    return false;
  }

  void check_sum(std::span<const std::uint8_t> record, std::size_t number) {
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : record.first(record.size() - 1)) sum += byte;
    // The checksum brings the sum of the whole record to 0 modulo 256. The end record 00 00 00 01
    // sums to 1 and needs 0xFF; a sum of 0 gives 0x100, which the cast turns into 0.
    const auto expected = static_cast<std::uint8_t>(0x100 - sum);
    if (record.back() == expected) return;
    plan_.problems.push_back(line_text(number) + "checksum " + hex(record.back(), 2) +
                             ", expected " + hex(expected, 2));
  }

  bool read_data(std::uint32_t address, std::uint32_t count, std::size_t number) {
    if (!fits_image(address, count)) {
      return refuse(line_text(number) + "data runs past 0xFFFF");
    }
    if (base_ != 0 && !base_reported_) {
      // With a base of 0x10000 and a record address of 0x0100, the message names 0x10100 as the
      // place meant and 0x0100 as the place written.
      plan_.problems.push_back(line_text(number) + "data for " + hex(base_ + address, 5) +
                               " goes to " + hex(address, 4) +
                               ": the download ignores the extended address of line " +
                               std::to_string(base_line_));
      base_reported_ = true;
    }
    // Only the last segment can grow, so the order of the records decides how many segments there
    // are. The limit is tested after this, and a full list still takes data that extends its last
    // segment.
    if (!segments_.empty() &&
        extends_segment(segments_.back().address, segments_.back().length, address, count)) {
      segments_.back().length += count;
      return true;
    }
    if (segments_.size() == static_cast<std::size_t>(NB_SEGMENTS_MAX)) {
      return refuse(line_text(number) + "more than " + std::to_string(NB_SEGMENTS_MAX) +
                    " segments");
    }
    segments_.push_back({address, count});
    return true;
  }

  FirmwarePlan plan_;
  std::vector<Segment> segments_;
  std::uint32_t base_ = 0;
  std::size_t base_line_ = 0;
  bool base_reported_ = false;
  std::size_t skipped_segments_ = 0;
  std::size_t skipped_bytes_ = 0;
  std::uint32_t first_skipped_ = 0;
};

}  // namespace

std::optional<std::size_t> first_binary_byte(std::string_view content) {
  for (std::size_t at = 0; at < content.size(); ++at) {
    // As an unsigned value, a byte of 0x80 or more is not below 0x20, so UTF-8 text in comments
    // passes.
    const auto byte = static_cast<unsigned char>(content[at]);
    if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n' && byte != '\f') ||
        byte == 0x7F) {
      return at;
    }
  }
  return std::nullopt;
}

WithoutComments without_comments(std::string_view content) {
  WithoutComments out;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    const std::string_view line =
        content.substr(0, end == std::string_view::npos ? content.size() : end + 1);
    content.remove_prefix(line.size());
    // Blanks before the '#' do not matter here. "# a\n:00000001FF\n\n" keeps only its middle line,
    // line feed included, and reports two lines left out.
    const auto first = line.find_first_not_of(" \t\r\n\f");
    if (first == std::string_view::npos || line[first] == '#') {
      ++out.lines_left_out;
    } else {
      out.content += line;
    }
  }
  return out;
}

FirmwarePlan check_firmware(std::string_view content) {
  FirmwareChecker checker;
  std::size_t number = 0;
  bool ended = false;
  bool continued = false;  // the rest of a line that the download cut keeps its number
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    const std::size_t whole = end == std::string_view::npos ? content.size() : end + 1;
    // The line feed counts towards the limit. A line with one character too many is cut just
    // before its feed, and the feed alone then comes up as a blank line, which is refused unless
    // reading has already ended.
    const bool cut = whole > hex_line_limit;
    std::string_view line = content.substr(0, cut ? hex_line_limit : whole);
    // Taken off before the line feed is stripped from `line`, so the feed is consumed as well and
    // a blank line still moves the loop on.
    content.remove_prefix(line.size());
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!continued) ++number;
    continued = cut;
    if (!checker.read(line, cut, number)) {
      ended = true;
      break;
    }
  }
  // Lines after the end record hold nothing the download reads.
  FirmwarePlan plan = checker.finish(ended);
  // Reading also ends at a refusal or where the check gives up; their own messages cover the rest,
  // so this one is kept for a real end record. Trailing line ends alone do not cause it.
  if (ended && !plan.refused && plan.known &&
      content.find_first_not_of("\r\n") != std::string_view::npos) {
    plan.problems.push_back("the lines after the end record (line " + std::to_string(number) +
                            ") are not read");
  }
  return plan;
}

}  // namespace ondactl
