// Arbitrary bytes as a link's stream: cut into program messages by the framer
// (fed in pieces whose sizes the input's first byte picks), each message read
// unit by unit and its headers matched against patterns. The checks catch a
// message or a block that holds bytes the input did not, and a parser that
// stops making progress.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "scpi/header_pattern.h"
#include "scpi/message_framer.h"
#include "scpi/program_parser.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

void read_message(std::string_view message) {
  static const scpi::HeaderPattern patterns[] = {
      scpi::HeaderPattern("[SOURce:]DATA:ARBitrary:DAC"),
      scpi::HeaderPattern("SYSTem:ERRor[:NEXT]"),
      scpi::HeaderPattern("[SOURce:]VOLTage[:LEVel][:IMMediate]:OFFSet"),
  };
  scpi::ProgramParser parser(message);
  std::size_t units = 0;
  while (!parser.at_end()) {
    check(++units <= message.size());  // every unit takes at least one byte
    const auto unit = parser.next();
    const auto* read = std::get_if<scpi::ProgramUnit>(&unit);
    if (read == nullptr) break;
    for (const scpi::Parameter& parameter : read->parameters) {
      check(parameter.text.size() <= message.size());
      if (parameter.kind == scpi::DataKind::block) {
        check(message.find(parameter.text) != std::string_view::npos);
      }
    }
    for (const scpi::HeaderPattern& pattern : patterns) pattern.matches(read->nodes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  scpi::MessageFramer framer(1024);
  std::size_t taken = 0;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    framer.feed(stream.substr(at, piece));
    while (const auto message = framer.next()) {
      taken += message->size() + 1;
      check(taken <= stream.size() + 1);
      read_message(*message);
    }
    if (framer.overflowed()) return 0;
  }
  if (const auto last = framer.finish()) read_message(*last);
  return 0;
}
