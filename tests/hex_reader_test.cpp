/*
 * Feeds HEX text from memory to the firmware file reader and checks what it leaves behind: the
 * returned byte count or -1, the segment table and the 64 KiB image. The fixture owns a zeroed
 * image and table, and its read() runs the reader and then checks that the table is sound. A table
 * of cases run by one parameterised test covers merging, record types, line layouts and refusals;
 * separate tests cover the table's capacity, a second read into the same buffers and where the
 * stream stands afterwards.
 */
#include "hex_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hex_text.h"

namespace {

using device_link::LoadHexFileGen;
using device_link::SEGMENTS_HEX;
using hex_text::contiguous_records;
using hex_text::data_record;
using hex_text::end_of_file;
using hex_text::pattern_bytes;
using hex_text::record;

struct Range {
  std::uint32_t address;
  std::uint32_t length;
  bool operator==(const Range&) const = default;
};

void PrintTo(const Range& run, std::ostream* out) {
  *out << "{0x" << std::hex << run.address << ", " << std::dec << run.length << "}";
}

struct Bytes {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

std::string with_crlf(const std::string& text) {
  std::string converted;
  for (const char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return converted;
}

// A fresh image and table for each test, read from text in memory.
class HexReaderTest : public ::testing::Test {
 protected:
  // The table's pImage tells the reader where to store, so it has to point at this test's image
  // before the first read.
  HexReaderTest() { table_->pImage = image_.data(); }

  // fmemopen wants a non-const pointer, but the stream is opened for reading only. Assertions
  // inside check_table_is_sound end only that function, so the result comes back even when the
  // table is bad.
  std::int32_t read(const std::string& text) {
    std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    EXPECT_NE(stream, nullptr);
    const std::int32_t result = LoadHexFileGen(stream, table_.get());
    std::fclose(stream);
    check_table_is_sound();
    return result;
  }

  std::vector<Range> runs() const {
    std::vector<Range> all;
    for (std::int32_t i = 0; i < table_->NbreSegments; ++i) {
      const auto& segment = table_->Segment[static_cast<std::size_t>(i)];
      all.push_back({segment.Address, segment.Length});
    }
    return all;
  }

  std::vector<std::uint8_t> image(std::uint32_t address, std::size_t count) const {
    return {image_.begin() + address, image_.begin() + address + count};
  }

  // Whatever the text, no segment may leave the image or outgrow its limit.
  void check_table_is_sound() const {
    // The count is asserted first because runs() and the loop below index the table with it.
    ASSERT_GE(table_->NbreSegments, 0);
    ASSERT_LE(table_->NbreSegments, device_link::NB_SEGMENTS_MAX);
    for (const Range& run : runs()) {
      EXPECT_LE(run.length, device_link::LNG_SEGMENT_MAX);
      EXPECT_LE(run.address + run.length, device_link::image_size);
    }
    for (std::int32_t i = 0; i < table_->NbreSegments; ++i) {
      const auto& segment = table_->Segment[static_cast<std::size_t>(i)];
      EXPECT_EQ(segment.pData, image_.data() + segment.Address);
    }
  }

  std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(device_link::image_size);
  std::unique_ptr<SEGMENTS_HEX> table_ = std::make_unique<SEGMENTS_HEX>();
};

struct ReadCase {
  const char* name;
  std::string text;
  // Number of data bytes stored, counting an address twice when two records write it, or -1 when
  // the read refuses a record or ends without seeing an end-of-file record. On -1 the segments
  // stored earlier remain.
  std::int32_t result;
  // Compared in every case, so an empty list means that no segment may exist; an empty list in the
  // fields below checks nothing.
  std::vector<Range> segments;
  std::vector<Bytes> stored = {};     // bytes the image must hold afterwards
  std::vector<Range> pattern = {};    // ranges that must hold hex_text's pattern bytes
  std::vector<Range> untouched = {};  // ranges that must still be zero
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// A record joins the last segment only if it starts where that segment ends and the sum stays
// within 4096 bytes. With 30-byte records, 136 of them make 4080; the next would make 4110, so it
// opens a segment at 4080 that takes the remaining 4200 - 4080 = 120 bytes. Joining looks at the
// last segment alone: records at 0x00, 0x40 and 0x10 leave three segments, although 0x10 continues
// the first.
std::vector<ReadCase> read_cases() {
  const std::string two = data_record(0x0000, {1, 2});
  // Lies 14 bytes past the end of the record above, so a read that goes on stores it in a segment
  // of its own, and one that stops leaves zeros at 0x0010.
  const std::string later = data_record(0x0010, {3, 4});
  // A line written like ": 02 0000 00 0102" switches the reader to the spaced layout for the rest
  // of the read. A packed data record after it is passed over, and a packed end-of-file record
  // goes unseen, which gives -1. A refused record ends the read with -1 and stores none of its
  // bytes, not even those that would fit: 16 bytes at 0xFFF8 leave 0xFFF8 to 0xFFFF untouched.
  return {
      // Merging into segments.
      {"SixteenByteRecordsFillTwoSegments",
       contiguous_records(0, 16, 8192) + end_of_file,
       8192,
       {{0x0000, 4096}, {0x1000, 4096}},
       {},
       {{0, 8192}}},
      {"ThirtyByteRecordsStopASegmentAt4080",
       contiguous_records(0, 30, 4200) + end_of_file,
       4200,
       {{0, 4080}, {4080, 120}},
       {},
       {{0, 4200}}},
      {"DescendingRecordsEachOpenASegment",
       contiguous_records(0x20, 16, 16) + contiguous_records(0x10, 16, 16) +
           contiguous_records(0x00, 16, 16) + end_of_file,
       48,
       {{0x20, 16}, {0x10, 16}, {0x00, 16}},
       {},
       {{0, 48}}},
      {"GapOpensASegment",
       contiguous_records(0x00, 16, 16) + contiguous_records(0x20, 16, 16) + end_of_file,
       32,
       {{0x00, 16}, {0x20, 16}},
       {},
       {{0x00, 16}, {0x20, 16}},
       {{0x10, 16}}},
      {"ContinuingTheNextToLastSegmentOpensOne",
       contiguous_records(0x00, 16, 16) + contiguous_records(0x40, 16, 16) +
           contiguous_records(0x10, 16, 16) + end_of_file,
       48,
       {{0x00, 16}, {0x40, 16}, {0x10, 16}}},
      {"LaterRecordForTheSameAddressWins",
       data_record(0x100, {1, 2, 3, 4}) + data_record(0x100, {9, 8, 7, 6}) + end_of_file,
       8,
       {{0x100, 4}, {0x100, 4}},
       {{0x100, {9, 8, 7, 6}}}},
      {"EmptyRecordAtTheEndOfTheLastSegmentChangesNothing",
       data_record(0, {1, 2, 3, 4}) + data_record(4, {}) + end_of_file,
       4,
       {{0, 4}}},
      {"EmptyRecordElsewhereAppendsAnEmptySegment",
       data_record(0, {1, 2, 3, 4}) + data_record(0x100, {}) + end_of_file,
       4,
       {{0, 4}, {0x100, 0}}},
      {"RecordEndingAtTheImageEnd",
       contiguous_records(0xFFF0, 16, 16) + end_of_file,
       16,
       {{0xFFF0, 16}},
       {},
       {{0xFFF0, 16}}},

      // Record types.
      {"ExtendedSegmentAddressAddsNoBase",
       record(2, 0, {0x10, 0x00}) + data_record(0x0010, {0xAA, 0xBB}) + end_of_file,
       2,
       {{0x0010, 2}},
       {{0x0010, {0xAA, 0xBB}}}},
      {"OtherRecordTypesAreSkipped",
       record(4, 0, {0, 0}) + data_record(0, {1, 2}) + record(5, 0, {0, 0, 0x12, 0x34}) +
           record(3, 0, {0, 0, 0x56, 0x78}) + record(0x42, 0, {9}) + data_record(2, {3, 4}) +
           end_of_file,
       4,
       {{0, 4}},
       {{0, {1, 2, 3, 4}}}},
      {"ChecksumIsNotRead",
       ":0400000001020304FF\n" + std::string(end_of_file),
       4,
       {{0, 4}},
       {{0, {1, 2, 3, 4}}}},

      // How lines are written.
      {"LowerCaseDigits",
       ":04abc000deadbeefa7\n:00000001ff\n",
       4,
       {{0xABC0, 4}},
       {{0xABC0, {0xDE, 0xAD, 0xBE, 0xEF}}}},
      {"CarriageReturnLineFeed",
       with_crlf(contiguous_records(0, 16, 64) + end_of_file),
       64,
       {{0, 64}},
       {},
       {{0, 64}}},
      {"WhiteSpaceBeforeADigitIsSkipped",
       ":02001000 3 4\n" + std::string(end_of_file),
       2,
       {{0x10, 2}},
       {{0x10, {3, 4}}}},
      {"LastLineWithoutLineFeed", two + ":00000001FF", 2, {{0, 2}}, {{0, {1, 2}}}},
      {"PackedLinesThenSpacedLines",
       two + ": 02 0002 00 0304\n: 00 0000 01 FF\n",
       4,
       {{0, 4}},
       {{0, {1, 2, 3, 4}}}},
      {"SpacedLayoutStaysForLaterPackedLines",
       ": 02 0000 00 0102\n" + later + ": 00 0000 01 FF\n",
       2,
       {{0, 2}},
       {{0, {1, 2}}},
       {},
       {{0x10, 2}}},
      {"PackedEndOfFileAfterSpacedLinesIsNotSeen",
       ": 02 0000 00 0102\n" + std::string(end_of_file),
       -1,
       {{0, 2}},
       {{0, {1, 2}}}},

      // Where the read ends.
      {"LinesAfterEndOfFileAreNotRead",
       two + end_of_file + later,
       2,
       {{0, 2}},
       {},
       {},
       {{0x10, 2}}},
      {"NoEndOfFileRecord", two, -1, {{0, 2}}, {{0, {1, 2}}}},
      {"EmptyFile", "", -1, {}},
      {"BlankLineEndsTheRead",
       two + "\n" + later + end_of_file,
       -1,
       {{0, 2}},
       {{0, {1, 2}}},
       {},
       {{0x10, 2}}},
      {"LeadingWhiteSpaceEndsTheRead",
       two + " " + later + end_of_file,
       -1,
       {{0, 2}},
       {},
       {},
       {{0x10, 2}}},
      {"CommentLineEndsTheRead", "# loader\n" + two + end_of_file, -1, {}, {}, {}, {{0, 2}}},
      {"RestOfALongLineIsReadAsTheNextLine",
       record(5, 0, std::vector<std::uint8_t>(140, 0x3A)) + two + end_of_file,
       -1,
       {},
       {},
       {},
       {{0, 2}}},

      // Records that the reader refuses: nothing of them is stored.
      {"RecordReachingBeyondTheImage",
       two + contiguous_records(0xFFF8, 16, 16) + end_of_file,
       -1,
       {{0, 2}},
       {},
       {},
       {{0xFFF8, 8}}},
      {"ByteCountBeyondTheDataDigits",
       two + ":04001000AABB\n" + end_of_file,
       -1,
       {{0, 2}},
       {},
       {},
       {{0x10, 2}}},
      {"ByteCountBeyondTheLineBuffer",
       ":FF000000" + std::string(2 * 255, '1') + "00\n" + end_of_file,
       -1,
       {},
       {},
       {},
       {{0, 255}}},
      {"LineTooShortForItsType", two + ":000000\n" + end_of_file, -1, {{0, 2}}},
      {"LoneColon", ":\n" + std::string(end_of_file), -1, {}},
      {"TypeWithoutHexDigit", two + ":000000ZZ\n" + end_of_file, -1, {{0, 2}}},
      {"CountWithoutHexDigit", two + ":GG00100003\n" + end_of_file, -1, {{0, 2}}},
      {"AddressWithoutHexDigit", two + ":02XXXX000304F7\n" + end_of_file, -1, {{0, 2}}},
      {"SignedAddressIsNoHexDigit", two + ":02-001000304F7\n" + end_of_file, -1, {{0, 2}}},
      {"DataByteWithoutHexDigit",
       two + ":0200100003QQF7\n" + end_of_file,
       -1,
       {{0, 2}},
       {},
       {},
       {{0x10, 2}}},
  };
}

// HexReaderTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HexReadTable : public HexReaderTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(HexReadTable, StoresAndDescribesWhatTheRecordsHold) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(read(c.text), c.result);
  EXPECT_EQ(runs(), c.segments);
  for (const Bytes& expected : c.stored) {
    EXPECT_EQ(image(expected.address, expected.bytes.size()), expected.bytes)
        << "at 0x" << std::hex << expected.address;
  }
  for (const Range& run : c.pattern) {
    EXPECT_EQ(image(run.address, run.length), pattern_bytes(run.address, run.length))
        << "at 0x" << std::hex << run.address;
  }
  // Zeros prove that nothing was stored only because the fixture's image starts out zeroed for
  // each case.
  for (const Range& run : c.untouched) {
    EXPECT_EQ(image(run.address, run.length), std::vector<std::uint8_t>(run.length))
        << "at 0x" << std::hex << run.address;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, HexReadTable, ::testing::ValuesIn(read_cases()),
                         [](const auto& tested) { return std::string(tested.param.name); });

// One-byte records two bytes apart: none continues the last, so each opens a segment.
std::string scattered_bytes(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += data_record(static_cast<std::uint16_t>(2 * i), {0x5A});
  }
  return text + end_of_file;
}

// 4096 records fill the table exactly. The last has index 4095 and so lies at address 8190.
TEST_F(HexReaderTest, FillsTheSegmentTableToItsCapacity) {
  EXPECT_EQ(read(scattered_bytes(4096)), 4096);
  EXPECT_EQ(table_->NbreSegments, 4096);
  EXPECT_EQ(runs().back(), (Range{2 * 4095, 1}));
}

// Record 4097 lies at 8192 and finds no free entry. The read returns -1, yet the 4096 earlier
// segments and their bytes stay, and the refused byte is not stored.
TEST_F(HexReaderTest, RefusesTheRecordThatNeedsOneSegmentMore) {
  EXPECT_EQ(read(scattered_bytes(4097)), -1);
  EXPECT_EQ(table_->NbreSegments, 4096);
  EXPECT_EQ(image(2 * 4095, 1), std::vector<std::uint8_t>{0x5A});
  EXPECT_EQ(image(2 * 4096, 1), std::vector<std::uint8_t>{0});
}

// The second read returns 1 and lists one segment, so count and table start over. The image is not
// cleared: 9 replaces the third byte, at 0x102, and its neighbours 1, 2 and 4 survive from the
// first read.
TEST_F(HexReaderTest, EveryReadStartsWithAnEmptyTableButKeepsTheImage) {
  ASSERT_EQ(read(data_record(0x100, {1, 2, 3, 4}) + end_of_file), 4);
  ASSERT_EQ(read(data_record(0x102, {9}) + end_of_file), 1);
  EXPECT_EQ(runs(), (std::vector<Range>{{0x102, 1}}));
  EXPECT_EQ(image(0x100, 4), (std::vector<std::uint8_t>{1, 2, 9, 4}));
}

TEST_F(HexReaderTest, LeavesTheStreamRightAfterTheEndOfFileLine) {
  std::string text = data_record(0, {1}) + end_of_file + "after\n";
  std::FILE* stream = fmemopen(text.data(), text.size(), "rb");
  ASSERT_NE(stream, nullptr);
  // Called directly because read() would close the stream before its position could be checked.
  EXPECT_EQ(LoadHexFileGen(stream, table_.get()), 1);
  char rest[16] = {};
  EXPECT_NE(std::fgets(rest, sizeof rest, stream), nullptr);
  // Getting the following line whole shows that the end-of-file line was consumed with its line
  // feed and nothing after it.
  EXPECT_STREQ(rest, "after\n");
  std::fclose(stream);
}

}  // namespace
