// The SCPI text of ondaro-server on its own: framing a byte stream into
// program messages, reading their units, matching headers, the error queue.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "scpi/error_codes.h"
#include "scpi/error_queue.h"
#include "scpi/header_pattern.h"
#include "scpi/message_framer.h"
#include "scpi/program_parser.h"

namespace {

using scpi::MessageFramer;

std::vector<std::string> messages_of(MessageFramer& framer) {
  std::vector<std::string> messages;
  while (auto message = framer.next()) messages.push_back(*message);
  return messages;
}

TEST(MessageFramer, EndsMessagesAtLfOutsideBlocksAndDropsTheCr) {
  MessageFramer framer(1000);
  framer.feed("*IDN?\r\nDATA:ARB a,#14a\nb;c\nOUTP ON");
  EXPECT_EQ(messages_of(framer), (std::vector<std::string>{"*IDN?", "DATA:ARB a,#14a\nb;c"}));
  EXPECT_EQ(framer.pending(), 7u);
  EXPECT_EQ(framer.finish(), "OUTP ON");
  EXPECT_FALSE(framer.finish());
}

TEST(MessageFramer, TakesABlockFedOneByteAtATime) {
  const std::string message = "DATA:ARB x,#210\n\n\n\n\n\n\n\n\n\n";
  MessageFramer framer(1000);
  for (const char c : message + "\n") framer.feed(std::string(1, c));
  EXPECT_EQ(messages_of(framer), std::vector<std::string>{message});
}

TEST(MessageFramer, ManyMessagesInOneFeedComeOutInOrderWithWhatFollows) {
  MessageFramer framer(100);
  std::string stream;
  for (int i = 0; i < 1000; ++i) stream += "*ESE " + std::to_string(i % 256) + "\n";
  framer.feed(stream + "*ID");
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(framer.next(), "*ESE " + std::to_string(i % 256));
  EXPECT_EQ(framer.pending(), 3u);
  framer.feed("N?\n*OPC");
  EXPECT_EQ(framer.next(), "*IDN?");
  EXPECT_FALSE(framer.next());
  EXPECT_EQ(framer.finish(), "*OPC");
}

TEST(MessageFramer, AnLfInAStringEndsTheMessageButNotAHashInIt) {
  MessageFramer framer(1000);
  framer.feed("DISP 'a#19'\nX\n");
  EXPECT_EQ(messages_of(framer), (std::vector<std::string>{"DISP 'a#19'", "X"}));
}

TEST(MessageFramer, OverflowsOnALongLineAndOnABlockLongerThanItTakes) {
  MessageFramer line(100);
  line.feed(std::string(101, 'A'));
  EXPECT_TRUE(line.overflowed());
  EXPECT_EQ(line.pending(), 0u);
  MessageFramer block(100);
  block.feed("DATA:ARB x,#9000000200");  // declared, none of it sent yet
  EXPECT_TRUE(block.overflowed());
  MessageFramer fits(100);
  fits.feed(std::string(99, 'A') + "\n");
  EXPECT_FALSE(fits.overflowed());
  EXPECT_EQ(messages_of(fits).size(), 1u);
}

using scpi::DataKind;
using scpi::ParseError;
using scpi::ProgramParser;
using scpi::ProgramUnit;

std::vector<ProgramUnit> units_of(std::string_view message, std::optional<ParseError>& error) {
  ProgramParser parser(message);
  std::vector<ProgramUnit> units;
  while (!parser.at_end()) {
    auto unit = parser.next();
    if (auto* failed = std::get_if<ParseError>(&unit)) {
      error = *failed;
      break;
    }
    units.push_back(std::get<ProgramUnit>(unit));
  }
  return units;
}

TEST(ProgramParser, ReadsUnitsHeadersAndEveryKindOfParameter) {
  std::optional<ParseError> error;
  const auto units = units_of(
      "*idn?; :sour:arb:rel 5 ;data:arb name,-1.5e-3,+.5,'it''s',\"q\",#15a;b\nc ;OUTP?", error);
  ASSERT_FALSE(error) << error->detail;
  ASSERT_EQ(units.size(), 4u);
  EXPECT_TRUE(units[0].common);
  EXPECT_TRUE(units[0].query);
  EXPECT_EQ(units[0].nodes, std::vector<std::string>{"IDN"});
  EXPECT_TRUE(units[1].absolute);
  EXPECT_EQ(units[1].nodes, (std::vector<std::string>{"SOUR", "ARB", "REL"}));
  ASSERT_EQ(units[1].parameters.size(), 1u);
  EXPECT_EQ(units[1].parameters[0].text, "5");
  const auto& data = units[2].parameters;
  ASSERT_EQ(data.size(), 6u);
  EXPECT_EQ(data[0].kind, DataKind::characters);
  EXPECT_EQ(data[0].text, "NAME");
  EXPECT_EQ(data[1].kind, DataKind::number);
  EXPECT_EQ(data[1].text, "-1.5e-3");
  EXPECT_EQ(data[2].text, "+.5");
  EXPECT_EQ(data[3].kind, DataKind::string);
  EXPECT_EQ(data[3].text, "it's");
  EXPECT_EQ(data[4].text, "q");
  EXPECT_EQ(data[5].kind, DataKind::block);
  EXPECT_EQ(data[5].text, "a;b\nc");
  EXPECT_TRUE(units[3].query);
}

TEST(ProgramParser, RefusesBadMessagesWithTheirCodes) {
  struct Case {
    std::string message;
    int code;
    std::size_t units_before;
  };
  const Case cases[] = {
      {"DATA:ARB x,#0abc", scpi::errors::invalid_block_data, 0},
      {"DATA:ARB x,#15abc", scpi::errors::invalid_block_data, 0},
      {"DATA:ARB x,#3", scpi::errors::invalid_block_data, 0},
      {"DATA:ARB x,#14abcdefgh", scpi::errors::syntax, 0},
      {"*IDN?;FOO BAR BAZ", scpi::errors::syntax, 1},
      {std::string("*IDN?;\0X", 8), scpi::errors::syntax, 1},
      {"OUTP \xff\xfe", scpi::errors::syntax, 0},
      {"RELOAD 5V", scpi::errors::suffix_not_allowed, 0},
      {"A 1,,2", scpi::errors::syntax, 0},
      {"A 'open", scpi::errors::invalid_string_data, 0},
      {"A 1e", scpi::errors::exponent_too_large, 0},
      {std::string(30, 'A'), scpi::errors::mnemonic_too_long, 0},
      {"SYST:", scpi::errors::syntax, 0},
  };
  for (const Case& c : cases) {
    std::optional<ParseError> error;
    const auto units = units_of(c.message, error);
    ASSERT_TRUE(error) << c.message;
    EXPECT_EQ(error->code, c.code) << c.message << ": " << error->detail;
    EXPECT_EQ(units.size(), c.units_before) << c.message;
  }
}

TEST(HeaderPattern, TakesLongAndShortFormsOptionalNodesAndASuffixOfOne) {
  const scpi::HeaderPattern pattern("[SOURce:]ARBitrary:RELoad");
  using Nodes = std::vector<std::string>;
  EXPECT_TRUE(pattern.matches(Nodes{"SOURCE", "ARBITRARY", "RELOAD"}));
  EXPECT_TRUE(pattern.matches(Nodes{"SOUR1", "ARB", "REL"}));
  EXPECT_TRUE(pattern.matches(Nodes{"ARB", "RELOAD"}));
  EXPECT_FALSE(pattern.matches(Nodes{"SOUR2", "ARB", "REL"}));
  EXPECT_FALSE(pattern.matches(Nodes{"SOURC", "ARB", "REL"}));
  EXPECT_FALSE(pattern.matches(Nodes{"ARB"}));
  EXPECT_FALSE(pattern.matches(Nodes{"ARB", "REL", "X"}));
}

TEST(ErrorQueue, KeepsThirtyTwoThenReplacesTheLastWithOverflow) {
  scpi::ErrorQueue queue;
  EXPECT_EQ(queue.next(), "0,\"No error\"");
  for (int i = 0; i < 40; ++i) {
    std::string detail = "X";  // built by appending: GCC 12 misreads "X" + string at -O3
    detail += std::to_string(i);
    queue.push(scpi::errors::undefined_header, detail);
  }
  EXPECT_EQ(queue.count(), 32u);
  EXPECT_EQ(queue.next(), "-113,\"Undefined header;X0\"");
  for (int i = 1; i < 31; ++i) queue.next();
  EXPECT_EQ(queue.next(), "-350,\"Queue overflow\"");
  EXPECT_EQ(queue.next(), "0,\"No error\"");
}

TEST(ErrorQueue, AnEntryDoublesQuotesHidesUnprintableBytesAndStaysShort) {
  EXPECT_EQ(scpi::error_entry(-102, "a \"b\"\n\xff"), "-102,\"Syntax error;a \"\"b\"\"??\"");
  EXPECT_LE(scpi::error_entry(-102, std::string(1000, 'x')).size(), 255u + 8u);
}

}  // namespace
