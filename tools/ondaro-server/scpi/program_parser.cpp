/*
 * Reads a program message with a single cursor, at_, which moves forward and is shared by all the
 * reading methods. A caller alternates at_end() and next(): each next() takes one unit and the ';'
 * behind it. Errors come back as values; next() also sets failed_, which makes at_end() true, so a
 * loop over the units stops at the first error. read_parameter() and read_block() leave at_ just
 * behind what they read, where next() looks for a ',' or ';'.
 */
#include "program_parser.h"

#include <cctype>

#include "error_codes.h"

namespace scpi {
namespace {

// Longer than any header or parameter word this instrument knows.
constexpr std::size_t longest_mnemonic = 24;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The character at `at` as an error's text shows it.
std::string shown_character(std::string_view message, std::size_t at) {
  // Callers pass at_ unchecked, so a position past the last byte has to be handled here.
  if (at >= message.size()) return "the end of the message";
  const auto c = static_cast<unsigned char>(message[at]);
  if (c >= 0x21 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  static constexpr char hex[] = "0123456789ABCDEF";
  // The two halves of the byte index the digits: 0x0A is shown as "byte 0x0A".
  return std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
}

ParseError syntax(std::string_view message, std::size_t at, std::string_view expected) {
  return {errors::syntax, "unexpected " + shown_character(message, at) + " at byte " +
                              std::to_string(at) + ", " + std::string(expected)};
}

}  // namespace

void ProgramParser::skip_space() {
  while (at_ < message_.size() && is_space(message_[at_])) ++at_;
}

// Skips blanks first, so spaces after the last ';' do not count as another unit; next() would
// report them as a missing header.
bool ProgramParser::at_end() {
  skip_space();
  return failed_ || at_ >= message_.size();
}

// Appends the word in upper case and moves at_ behind it, or returns false without moving when no
// letter stands there. It sets no limit on the length: the callers compare the result with
// longest_mnemonic.
bool ProgramParser::read_mnemonic(std::string& mnemonic) {
  if (at_ >= message_.size() || !is_letter(message_[at_])) return false;
  while (at_ < message_.size() &&
         (is_letter(message_[at_]) || is_digit(message_[at_]) || message_[at_] == '_')) {
    mnemonic += upper(message_[at_++]);
  }
  return true;
}

std::variant<ProgramUnit, ParseError> ProgramParser::next() {
  const auto fail = [this](ParseError error) -> std::variant<ProgramUnit, ParseError> {
    failed_ = true;
    return error;
  };
  skip_space();
  ProgramUnit unit;
  if (at_ < message_.size() && message_[at_] == '*') {
    unit.common = true;
    ++at_;
  } else if (at_ < message_.size() && message_[at_] == ':') {
    unit.absolute = true;
    ++at_;
  }
  while (true) {
    std::string mnemonic;
    if (!read_mnemonic(mnemonic)) return fail(syntax(message_, at_, "where a header was expected"));
    if (mnemonic.size() > longest_mnemonic) {
      return fail({errors::mnemonic_too_long, mnemonic.substr(0, longest_mnemonic) + "..."});
    }
    unit.nodes.push_back(std::move(mnemonic));
    // A common header is a single mnemonic, so in "*IDN:X" the ':' is left over and refused below
    // as text after the header.
    if (unit.common || at_ >= message_.size() || message_[at_] != ':') break;
    ++at_;
  }
  if (at_ < message_.size() && message_[at_] == '?') {
    unit.query = true;
    ++at_;
  }
  // Remembered to tell whether a blank followed the header: "FREQ 5" passes, while "FREQ?5" is an
  // error at the 5.
  const std::size_t header_end = at_;
  skip_space();
  if (at_ < message_.size() && message_[at_] != ';') {
    if (at_ == header_end) return fail(syntax(message_, at_, "after the header"));
    while (true) {
      auto parameter = read_parameter();
      if (auto* error = std::get_if<ParseError>(&parameter)) return fail(std::move(*error));
      unit.parameters.push_back(std::move(std::get<Parameter>(parameter)));
      skip_space();
      if (at_ >= message_.size() || message_[at_] == ';') break;
      if (message_[at_] != ',') {
        return fail(syntax(message_, at_, "where ',' or ';' was expected after a parameter"));
      }
      // After a comma the loop goes straight back to read_parameter(), so "1," fails there as a
      // missing parameter.
      ++at_;
      skip_space();
    }
  }
  // Here at_ is on a ';' or at the end. Stepping over the ';' lets "*RST;" end cleanly, with no
  // empty unit after it.
  if (at_ < message_.size()) ++at_;  // the ';'
  return unit;
}

// Picks the kind of data by its first character: '#' a block, a quote a string, a letter character
// data, and anything else must read as a number.
std::variant<Parameter, ParseError> ProgramParser::read_parameter() {
  if (at_ >= message_.size() || message_[at_] == ',' || message_[at_] == ';') {
    return ParseError{errors::syntax, "a parameter is missing before " +
                                          shown_character(message_, at_) + " at byte " +
                                          std::to_string(at_)};
  }
  const char first = message_[at_];
  if (first == '#') return read_block();
  if (first == '"' || first == '\'') {
    std::string contents;
    // Separators within the quotes are plain contents, and either quote may stand inside the other
    // kind. 'it''s' yields it's.
    for (++at_; at_ < message_.size(); ++at_) {
      if (message_[at_] != first) {
        contents += message_[at_];
      } else if (at_ + 1 < message_.size() && message_[at_ + 1] == first) {
        contents += first;  // a doubled quote stands for one
        ++at_;
      } else {
        ++at_;
        return Parameter{DataKind::string, std::move(contents)};
      }
    }
    return ParseError{errors::invalid_string_data, "a string without its closing quote"};
  }
  if (is_letter(first)) {
    std::string word;
    read_mnemonic(word);
    if (word.size() > longest_mnemonic) {
      return ParseError{errors::character_data_too_long, word.substr(0, longest_mnemonic) + "..."};
    }
    return Parameter{DataKind::characters, std::move(word)};
  }
  // A decimal number: [+-] digits [. digits] [E [+-] digits].
  const std::size_t start = at_;
  // The number is checked but not converted: its text, sign included, is what the Parameter
  // carries.
  if (first == '+' || first == '-') ++at_;
  std::size_t digits = 0;
  while (at_ < message_.size() && is_digit(message_[at_])) ++at_, ++digits;
  if (at_ < message_.size() && message_[at_] == '.') {
    ++at_;
    while (at_ < message_.size() && is_digit(message_[at_])) ++at_, ++digits;
  }
  // Digits are counted on both sides of the point, so "5." and ".5" pass, while "+" and "." do
  // not.
  if (digits == 0) return syntax(message_, at_, "where a parameter was expected");
  if (at_ < message_.size() && (message_[at_] == 'E' || message_[at_] == 'e')) {
    ++at_;
    if (at_ < message_.size() && (message_[at_] == '+' || message_[at_] == '-')) ++at_;
    const std::size_t exponent = at_;
    while (at_ < message_.size() && is_digit(message_[at_])) ++at_;
    if (at_ == exponent)
      return ParseError{errors::exponent_too_large, "an exponent without digits"};
  }
  // Catches a unit written directly against the number, as in "5V". In "5 V" the number ends at
  // the blank and next() objects to the V instead.
  if (at_ < message_.size() && is_letter(message_[at_])) {
    return ParseError{
        errors::suffix_not_allowed,
        "a unit after the number " + std::string(message_.substr(start, at_ - start))};
  }
  return Parameter{DataKind::number, std::string(message_.substr(start, at_ - start))};
}

// Expects at_ on the '#'. For "#15hello" the 1 announces one length digit, the 5 gives the length,
// and "hello" becomes the text.
std::variant<Parameter, ParseError> ProgramParser::read_block() {
  ++at_;  // '#'
  if (at_ >= message_.size() || !is_digit(message_[at_])) {
    return ParseError{
        errors::invalid_block_data,
        "a block takes #<n><length>: a digit 1..9 after #, not " + shown_character(message_, at_)};
  }
  const auto count = static_cast<std::size_t>(message_[at_++] - '0');
  if (count == 0) {
    return ParseError{errors::invalid_block_data,
                      "#0 (a block of unknown length) is not taken: give its length, #<n><length>"};
  }
  std::size_t length = 0;
  // With at most nine digits the length stays at or below 999999999, so the sum cannot overflow a
  // 32-bit size.
  for (std::size_t i = 0; i < count; ++i, ++at_) {
    if (at_ >= message_.size() || !is_digit(message_[at_])) {
      return ParseError{errors::invalid_block_data, "the block's length has fewer than its " +
                                                        std::to_string(count) + " digits"};
    }
    length = length * 10 + static_cast<std::size_t>(message_[at_] - '0');
  }
  // Compares with what remains instead of adding length to at_; at_ is never beyond the size here,
  // so the subtraction cannot wrap.
  if (message_.size() - at_ < length) {
    return ParseError{errors::invalid_block_data,
                      "the block declares " + std::to_string(length) + " bytes; " +
                          std::to_string(message_.size() - at_) + " came"};
  }
  // The bytes are taken by count and not examined, so a ';', ',' or LF among them ends nothing.
  Parameter block{DataKind::block, std::string(message_.substr(at_, length))};
  at_ += length;
  return block;
}

}  // namespace scpi
