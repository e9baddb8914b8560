#pragma once
// Reads one IEEE 488.2 program message, unit by unit: `;` between units, a
// header of `:`-separated mnemonics (or a common `*` one) with `?` for a
// query, then parameters separated by `,`: numbers, character data, quoted
// strings and definite-length blocks (#<n><len><data>, read exactly).

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scpi {

enum class DataKind { number, characters, string, block };

struct Parameter {
  DataKind kind;
  std::string
      text;  // the number or characters as written, the string's contents or the block's bytes
};

struct ProgramUnit {
  bool common = false;             // *IDN and the like: nodes holds the one mnemonic, without *
  bool absolute = false;           // the header began with ':'
  std::vector<std::string> nodes;  // upper case
  bool query = false;
  std::vector<Parameter> parameters;
};

// A message that cannot be read on: its code (-102, -161...) and what was wrong.
struct ParseError {
  int code;
  std::string detail;
};

class ProgramParser {
 public:
  explicit ProgramParser(std::string_view message) : message_(message) {}

  bool at_end();
  // The next unit; after a ParseError the rest of the message is not read.
  std::variant<ProgramUnit, ParseError> next();

 private:
  void skip_space();
  bool read_mnemonic(std::string& mnemonic);
  std::variant<Parameter, ParseError> read_parameter();
  std::variant<Parameter, ParseError> read_block();

  std::string_view message_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace scpi
