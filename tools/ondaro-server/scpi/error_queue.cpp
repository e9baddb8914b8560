/*
 * Turns error codes into finished response entries and queues them. push() and next() both build
 * their text through error_entry(), which starts from standard_text(), so the queue holds strings
 * ready to send rather than codes. The raw socket calls error_entry() directly to answer without a
 * queue.
 */
#include "error_queue.h"

#include "error_codes.h"

namespace scpi {
namespace errors {

std::string_view standard_text(int code) {
  struct Entry {
    int code;
    std::string_view text;
  };
  static constexpr Entry texts[] = {
      {none, "No error"},
      {command_error, "Command error"},
      {syntax, "Syntax error"},
      {data_type, "Data type error"},
      {parameter_not_allowed, "Parameter not allowed"},
      {missing_parameter, "Missing parameter"},
      {mnemonic_too_long, "Program mnemonic too long"},
      {undefined_header, "Undefined header"},
      {exponent_too_large, "Exponent too large"},
      {suffix_not_allowed, "Suffix not allowed"},
      {character_data_too_long, "Character data too long"},
      {invalid_string_data, "Invalid string data"},
      {invalid_block_data, "Invalid block data"},
      {execution_error, "Execution error"},
      {settings_conflict, "Settings conflict"},
      {data_out_of_range, "Data out of range"},
      {too_much_data, "Too much data"},
      {illegal_parameter_value, "Illegal parameter value"},
      {hardware_error, "Hardware error"},
      {hardware_missing, "Hardware missing"},
      {configuration_memory_lost, "Configuration memory lost"},
      {queue_overflow, "Queue overflow"},
      {input_buffer_overrun, "Input buffer overrun"},
      {query_error, "Query error"},
  };
  for (const Entry& entry : texts) {
    if (entry.code == code) return entry.text;
  }
  return "Error";
}

}  // namespace errors

namespace {

// SCPI allows 255 characters of text in an entry.
constexpr std::size_t longest_text = 255;

}  // namespace

std::string error_entry(int code, std::string_view detail) {
  std::string text(errors::standard_text(code));
  if (!detail.empty()) {
    text += ';';
    text += detail;
  }
  // Cut before the quotes are doubled, so no doubled pair is split: a text of 300 bytes keeps 252
  // and gains three dots.
  if (text.size() > longest_text) text = text.substr(0, longest_text - 3) + "...";
  std::string entry = std::to_string(code) + ",\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative; unsigned, it compares as 233
    // and becomes '?'. A line feed becomes '?' as well, which keeps the entry on one line.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"')
      entry += "\"\"";
    else
      entry += byte >= 0x20 && byte < 0x7f ? c : '?';
  }
  return entry + "\"";
}

void ErrorQueue::push(int code, std::string_view detail) {
  if (entries_.size() >= capacity) {
    // The 31 older entries stay, while the newest one and the error being pushed are both lost.
    // Further pushes rewrite this same entry until next() or clear() makes room.
    entries_.back() = error_entry(errors::queue_overflow, {});
    return;
  }
  entries_.push_back(error_entry(code, detail));
}

std::string ErrorQueue::next() {
  if (entries_.empty()) return error_entry(errors::none, {});
  // Moved out first, as pop_front() destroys the element.
  std::string entry = std::move(entries_.front());
  entries_.pop_front();
  return entry;
}

}  // namespace scpi
