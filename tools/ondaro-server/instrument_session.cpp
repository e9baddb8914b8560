/*
 * Runs SCPI messages against one arbitrary waveform generator and turns their outcome into
 * answers, queued errors and status bits. execute splits a message into units, run_unit finds the
 * handler for a unit's header through the command table at the end, and the handler checks its
 * parameters before it changes anything. A handler reports failure by throwing CommandError, which
 * run_unit files in the error queue of the link that sent the message. Error queues and status
 * registers belong to a link, while waveforms, selection, timing, levels and byte order are shared
 * by the links. Settings stay in memory until play combines them with the selected waveform into
 * one record for the instrument.
 */
#include "instrument_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "device_name.h"
#include "errors.h"
#include "firmware_check.h"
#include "log.h"
#include "ondaro.h"
#include "open_failure.h"
#include "private_file.h"
#include "scpi/decimal_text.h"
#include "scpi/error_codes.h"
#include "scpi/header_pattern.h"
#include "value_rule.h"

namespace server {
namespace {

namespace errors = scpi::errors;
using scpi::DataKind;
using scpi::decimal_text;
using scpi::Parameter;

// The status byte's bits, as IEEE 488.2 places them.
constexpr std::uint8_t error_available = 1 << 2;
constexpr std::uint8_t event_status_summary = 1 << 5;
constexpr std::uint8_t master_summary = 1 << 6;
// The event status register's.
constexpr std::uint8_t operation_complete_event = 1 << 0;
constexpr std::uint8_t query_error_event = 1 << 2;
constexpr std::uint8_t device_error_event = 1 << 3;
constexpr std::uint8_t execution_error_event = 1 << 4;
constexpr std::uint8_t command_error_event = 1 << 5;

// The errors of one message that the log shows one by one.
constexpr int most_logged_errors = 32;

// The most waveforms kept by name, as an instrument's volatile memory holds a few.
constexpr std::size_t most_waveforms = 32;

// Sorts an error code into the event status bit of its hundred: -100 to -199 are command errors,
// -200 to -299 execution errors, and so on. A code of -222 gives bit 4, the value 16. A code
// outside -100 to -499 sets no event bit, though note_error still queues it.
std::uint8_t event_of(int code) {
  if (code <= -100 && code > -200) return command_error_event;
  if (code <= -200 && code > -300) return execution_error_event;
  if (code <= -300 && code > -400) return device_error_event;
  if (code <= -400 && code > -500) return query_error_event;
  return 0;
}

// Works the byte out afresh from the link's queue and registers, so there is no stored copy to
// keep in step. The master summary has to come last, because it summarises the bits set before it:
// with one queued error and an enable register of 4, the result is 4 + 64 = 68. Bit 6 of the
// enable register has no effect, as that bit is not yet set when the mask is applied.
std::uint8_t status_of(const LinkState& link) {
  std::uint8_t status = 0;
  if (link.errors.count() > 0) status |= error_available;
  if ((link.event_status & link.event_status_enable) != 0) status |= event_status_summary;
  if ((status & link.service_request_enable) != 0) status |= master_summary;
  return status;
}

// Abandons the running command: run_unit catches the exception and notes the error. Because it
// never returns, callers can end on it without a return value, and the code after a failed check
// can rely on the check.
[[noreturn]] void fail(int code, std::string detail) {
  throw CommandError{code, std::move(detail)};
}

void no_parameters(const Call& call) {
  if (!call.unit.parameters.empty()) fail(errors::parameter_not_allowed, "this command takes none");
}

// The reference points into the call's unit, so it is good only while that unit lives. With no
// parameter the error is a missing one, with two or more it is a parameter that is not allowed.
const Parameter& only_parameter(const Call& call) {
  if (call.unit.parameters.empty()) fail(errors::missing_parameter, "this command takes one");
  if (call.unit.parameters.size() > 1)
    fail(errors::parameter_not_allowed, "this command takes one");
  return call.unit.parameters.front();
}

// Converts only text that the parser marked as a number, so strtod needs no check for trailing
// characters here. Infinity or NaN, if the text yields one, is left for the caller's range check.
double number_of(const Parameter& parameter, std::string_view what) {
  if (parameter.kind != DataKind::number) {
    fail(errors::data_type, std::string(what) + " takes a number");
  }
  return std::strtod(parameter.text.c_str(), nullptr);
}

std::int64_t whole_number_of(const Parameter& parameter, std::string_view what) {
  const double value = number_of(parameter, what);
  // The bound is written as a negated "less than" so that NaN, for which comparisons are false, is
  // refused too. Below 1e15 a double holds whole numbers exactly and the cast to 64 bits cannot
  // overflow. 2.5 fails the second test, because its floor is 2.
  if (!(std::abs(value) < 1e15) || value != std::floor(value)) {
    fail(errors::illegal_parameter_value,
         std::string(what) + " takes a whole number, not " + parameter.text);
  }
  return static_cast<std::int64_t>(value);
}

// Accepts exactly 0 and 1 as numbers: 2 is not taken as true but falls through to the failure at
// the end, as do other words and other kinds of parameter.
bool boolean_of(const Parameter& parameter, std::string_view what) {
  if (parameter.kind == DataKind::characters &&
      (parameter.text == "ON" || parameter.text == "OFF")) {
    return parameter.text == "ON";
  }
  if (parameter.kind == DataKind::number) {
    const double value = number_of(parameter, what);
    if (value == 0 || value == 1) return value == 1;
  }
  fail(errors::illegal_parameter_value, std::string(what) + " takes ON, OFF, 1 or 0");
}

// Matches the three letter short form or the full word, so MIN and MINIMUM pass but MINI does not.
// The comparison is against upper case text only.
bool is_end(const Parameter& parameter, std::string_view end) {
  return parameter.kind == DataKind::characters &&
         (parameter.text == end.substr(0, 3) || parameter.text == end);
}

// A number, or MINimum or MAXimum: the ends of what the setting takes.
double number_or_end_of(const Parameter& parameter, std::string_view what, double lowest,
                        double highest) {
  // The ends are returned as given and a plain number is not compared with them, so the caller
  // must still check the range, as set_timing does.
  if (is_end(parameter, "MINIMUM")) return lowest;
  if (is_end(parameter, "MAXIMUM")) return highest;
  if (parameter.kind != DataKind::number) {
    fail(errors::data_type, std::string(what) + " takes a number, MINimum or MAXimum");
  }
  return number_of(parameter, what);
}

// A query's answer: the value, or with MINimum or MAXimum that end.
double value_or_end(const Call& call, double value, double lowest, double highest) {
  // The ends come in the same unit as the value, so a caller that converts the result, as
  // frequency does, converts the three alike.
  const auto& parameters = call.unit.parameters;
  if (parameters.empty()) return value;
  if (parameters.size() == 1 && is_end(parameters.front(), "MINIMUM")) return lowest;
  if (parameters.size() == 1 && is_end(parameters.front(), "MAXIMUM")) return highest;
  fail(errors::illegal_parameter_value, "this query takes MINimum, MAXimum or nothing");
}

std::string hertz_range(double slowest, double fastest) {
  return decimal_text(slowest) + ".." + decimal_text(fastest) + " Hz";
}

std::string span_text(const OutputLevels& levels) {
  return decimal_text(levels.lowest()) + ".." + decimal_text(levels.highest()) + " V";
}

// A level of the output, one of VOLTage:OFFSet, HIGH or LOW.
double level_of(const Call& call, std::string_view what, const OutputLevels& output) {
  // Checks one level by itself. Whether it also fits together with the amplitude or the other
  // level is settled later in change_levels.
  const double volts = number_of(only_parameter(call), what);
  if (!output.holds(volts)) {
    fail(errors::data_out_of_range, std::string(what) + ": " + decimal_text(volts) +
                                        " is out of range " + span_text(output) + " of the output");
  }
  return volts;
}

std::size_t count_of(const std::variant<std::vector<double>, std::vector<std::int32_t>>& samples) {
  return std::visit([](const auto& each) { return each.size(); }, samples);
}

// Keeps the enable registers to one byte: 255 is the largest value taken, and 256 is refused here
// instead of being cut to 0 by the cast.
std::uint8_t register_value_of(const Parameter& parameter, std::string_view what) {
  const std::int64_t value = whole_number_of(parameter, what);
  if (value < 0 || value > 255) {
    fail(errors::data_out_of_range,
         std::string(what) + ": " + std::to_string(value) + " is out of range 0..255");
  }
  return static_cast<std::uint8_t>(value);
}

// Folds the name to upper case, so sine_1 and SINE_1 are the same waveform. The narrow set of
// characters also lets the catalog and the selection query put names in quotes without escaping
// anything.
std::string waveform_name_of(const Parameter& parameter) {
  if (parameter.kind != DataKind::characters && parameter.kind != DataKind::string) {
    fail(errors::data_type, "a waveform's name comes first: letters, digits and _");
  }
  std::string name;
  for (const char c : parameter.text) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed)
      fail(errors::illegal_parameter_value, "a waveform's name takes letters, digits and _");
    name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (name.empty() || name.size() > 24) {
    fail(errors::illegal_parameter_value, "a waveform's name takes 1 to 24 letters, digits and _");
  }
  return name;
}

// The samples after the name: a block of `Sample`s in the link's byte order, or numbers.
template <typename Sample>
std::vector<double> samples_of(const Call& call, bool little_endian, const ondactl::Model& model) {
  // The size check comes first, as it makes parameters[1] valid here and the name at the front
  // valid later in store_waveform. The name itself is not examined here, so a fault in the samples
  // is reported before a fault in the name.
  const auto& parameters = call.unit.parameters;
  if (parameters.size() < 2)
    fail(errors::missing_parameter, "no samples after the waveform's name");
  std::vector<double> samples;
  if (parameters[1].kind == DataKind::block) {
    if (parameters.size() > 2) fail(errors::parameter_not_allowed, "nothing may follow the block");
    const std::string& bytes = parameters[1].text;
    // A block must hold whole samples: 7 bytes of 16-bit samples are refused instead of dropping
    // the last byte.
    if (bytes.size() % sizeof(Sample) != 0) {
      fail(errors::invalid_block_data, "a block of " + std::to_string(sizeof(Sample) * 8) +
                                           "-bit samples; this one holds " +
                                           std::to_string(bytes.size()) + " bytes");
    }
    const std::size_t count = bytes.size() / sizeof(Sample);
    // The count is checked before memory is reserved or samples are decoded. The same limit
    // applies to a list of numbers below, and play relies on it when it fills the record's buffer.
    if (count > model.max_samples) {
      fail(errors::too_much_data, std::to_string(count) + " samples are more than the " +
                                      std::to_string(model.max_samples) + " that the " +
                                      std::string(model.name) + " model uploads");
    }
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t raw[sizeof(Sample)];
      std::memcpy(raw, bytes.data() + i * sizeof(Sample), sizeof(Sample));
      // The bytes are turned round only when the block's order differs from the machine's. On a
      // little endian machine the bytes 01 00 read as a 16-bit 1 with SWAPped order, and are
      // reversed to give 256 with NORMal.
      if (little_endian != (std::endian::native == std::endian::little)) {
        std::reverse(std::begin(raw), std::end(raw));
      }
      Sample sample;
      // Copying through raw bytes avoids reading the string's data as a Sample, which could break
      // alignment and aliasing rules.
      std::memcpy(&sample, raw, sizeof(Sample));
      samples.push_back(static_cast<double>(sample));
    }
  } else {
    const std::size_t count = parameters.size() - 1;
    if (count > model.max_samples) {
      fail(errors::too_much_data, std::to_string(count) + " samples are more than the " +
                                      std::to_string(model.max_samples) + " that the " +
                                      std::string(model.name) + " model uploads");
    }
    for (std::size_t i = 1; i < parameters.size(); ++i) {
      samples.push_back(number_of(parameters[i], "a sample"));
    }
  }
  // Catches an empty block, which passes the checks above with a count of 0. A stored waveform
  // therefore has at least one sample, which the frequency commands need when they divide by the
  // count.
  if (samples.empty()) fail(errors::missing_parameter, "no samples after the waveform's name");
  return samples;
}

// Whole samples: "samples: [3] 1.5 is not a whole number".
std::vector<std::int64_t> whole_samples(const std::vector<double>& samples) {
  // The index in an error counts from 0, so [3] is the fourth sample and not the fourth parameter.
  // The 1e15 bound also refuses NaN and keeps the cast within 64 bits.
  std::vector<std::int64_t> whole(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!(std::abs(samples[i]) < 1e15) || samples[i] != std::floor(samples[i])) {
      fail(errors::illegal_parameter_value,
           "samples: [" + std::to_string(i) + "] is not a whole number");
    }
    whole[i] = static_cast<std::int64_t>(samples[i]);
  }
  return whole;
}

// The tree's header patterns, made once from the table.
const std::vector<scpi::HeaderPattern>& patterns() {
  // Entry i here belongs to row i of the command table, and command_for depends on that, so a row
  // may not be skipped. The leading * and the trailing ? are cut off because command_for compares
  // those two marks itself.
  static const std::vector<scpi::HeaderPattern> made = [] {
    std::vector<scpi::HeaderPattern> all;
    for (const CommandEntry& entry : command_table()) {
      std::string_view header = entry.header;
      if (header.ends_with('?')) header.remove_suffix(1);
      all.emplace_back(header.starts_with('*') ? header.substr(1) : header);
    }
    return all;
  }();
  return made;
}

// Returns the first row in table order whose kind and pattern both fit, or null. The * and ? marks
// are compared first, so a setting and its query, which share a pattern, are told apart before the
// nodes are matched.
const CommandEntry* command_for(const scpi::ProgramUnit& unit,
                                const std::vector<std::string>& nodes) {
  const auto table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string_view header = table[i].header;
    if (header.starts_with('*') != unit.common || header.ends_with('?') != unit.query) continue;
    if (patterns()[i].matches(nodes)) return &table[i];
  }
  return nullptr;
}

// The header as the client wrote it, for an error's text.
std::string shown_header(const scpi::ProgramUnit& unit) {
  std::string shown = unit.common ? "*" : unit.absolute ? ":" : "";
  for (std::size_t i = 0; i < unit.nodes.size(); ++i) shown += (i > 0 ? ":" : "") + unit.nodes[i];
  return shown + (unit.query ? "?" : "");
}

}  // namespace

// Only stores what it is given. The device is opened by the first command that needs it, so a
// session can exist while the instrument is absent.
InstrumentSession::InstrumentSession(const ondactl::Exports& exports, const ondactl::Model& model,
                                     std::string device, std::optional<SampleClock> clock,
                                     std::optional<OutputLevels> levels)
    : exports_(exports),
      model_(model),
      device_(std::move(device)),
      clock_(std::move(clock)),
      levels_(std::move(levels)) {}

InstrumentSession::~InstrumentSession() {
  if (port_) exports_.SetPortClose(*port_);
}

// Opens the device on first use and keeps the handle for later commands. A handle of 0 means the
// open failed. The failure is thrown and not remembered, so the next command that needs the device
// tries again.
std::int32_t InstrumentSession::port() {
  if (!port_) {
    const std::int32_t handle = ondactl::open_port(exports_, device_);
    if (handle == 0) {
      fail(errors::hardware_missing,
           ondactl::open_failure(exports_, device_)
               .value_or("device '" + device_ + "' did not open; it may have been busy"));
    }
    port_ = handle;
  }
  return *port_;
}

// Reads the version once and keeps it until load_firmware forgets it. A device that cannot be
// opened gives "unknown" instead of an error, so *IDN? still answers. That "unknown" is not
// stored, so a later call asks again.
std::string InstrumentSession::firmware_version() {
  if (!firmware_version_) {
    char version[65] = {};
    try {
      if (exports_._GetVersion(port(), version) != 0) firmware_version_ = version;
    } catch (const CommandError&) {
    }
  }
  return firmware_version_.value_or("unknown");
}

std::string InstrumentSession::identity() {
  // Commas would split the device name across *IDN?'s fields.
  std::string device = device_;
  std::replace(device.begin(), device.end(), ',', ' ');
  std::string version = firmware_version();
  std::replace(version.begin(), version.end(), ',', ' ');
  return "ONDARO," + std::string(model_.name) + "," + device + "," + version;
}

// Runs the units in order and joins the answers of the queries with semicolons, ending them with
// one newline. A message without a successful query gives an empty string. The header path starts
// empty, so it does not carry over from one message to the next.
std::string InstrumentSession::execute(LinkId link, std::string_view message) {
  LinkState& state = links_[link];
  std::string response;
  std::vector<std::string> current_path;
  scpi::ProgramParser parser(message);
  while (!parser.at_end()) {
    auto unit = parser.next();
    if (auto* error = std::get_if<scpi::ParseError>(&unit)) {
      note_error(link, state, error->code, error->detail);
      // After a parse error the rest of the message is dropped, but units already run keep their
      // effect and their answers are still returned. An error thrown by a command is different:
      // run_unit notes it and the next unit runs.
      break;
    }
    run_unit(link, state, std::get<scpi::ProgramUnit>(unit), current_path, response);
  }
  if (logged_errors_ > most_logged_errors) {
    log_line(device_ + ": link " + std::to_string(link) + ": " +
             std::to_string(logged_errors_ - most_logged_errors) + " more errors in that message");
  }
  // The count covers one message, so it must return to 0 before the next one or later errors would
  // go missing from the log.
  logged_errors_ = 0;
  if (!response.empty()) response += '\n';
  return response;
}

// Every error goes to the link's queue and to the log, the first few of each message.
void InstrumentSession::note_error(LinkId link, LinkState& state, int code,
                                   std::string_view detail) {
  // The queue and the event register take the error whatever the log does: only the log line
  // depends on the limit per message.
  state.errors.push(code, detail);
  state.event_status |= event_of(code);
  if (++logged_errors_ <= most_logged_errors) {
    log_line(device_ + ": link " + std::to_string(link) + ": " + scpi::error_entry(code, detail));
  }
}

void InstrumentSession::run_unit(LinkId id, LinkState& link, const scpi::ProgramUnit& unit,
                                 std::vector<std::string>& current_path, std::string& response) {
  // A header that does not start at the root is first read below the previous one's.
  const CommandEntry* command = nullptr;
  // Holds the full path of the header that matched, which becomes the base for the next unit.
  // After SOUR:VOLT:OFFS 1 the path is SOUR:VOLT, so a following HIGH 2 is tried as
  // SOUR:VOLT:HIGH.
  std::vector<std::string> nodes = unit.nodes;
  if (!unit.common && !unit.absolute && !current_path.empty()) {
    std::vector<std::string> below = current_path;
    below.insert(below.end(), unit.nodes.begin(), unit.nodes.end());
    command = command_for(unit, below);
    if (command != nullptr) nodes = std::move(below);
  }
  // If nothing fits below the previous path, the header is read from the root, so VOLT:OFFS 1;OUTP
  // ON works without a colon before OUTP. The order matters: a match below the path wins over one
  // at the root.
  if (command == nullptr) command = command_for(unit, unit.nodes);
  try {
    if (command == nullptr) fail(errors::undefined_header, shown_header(unit));
    // Drops the last node and keeps the rest. This happens before the handler runs, so a command
    // that fails still sets the path for the next unit. Common commands and unknown headers leave
    // the path as it was.
    if (!unit.common) current_path.assign(nodes.begin(), nodes.end() - 1);
    std::string answer;
    Call call{link, unit, answer};
    (this->*command->run)(call);
    // The answer is collected apart and joined only once the handler has returned, so a query that
    // throws adds neither a partial answer nor a separator.
    if (unit.query) {
      if (!response.empty()) response += ';';
      response += answer;
    }
  } catch (const CommandError& error) {
    note_error(id, link, error.code, error.detail);
  } catch (const std::bad_alloc&) {
    note_error(id, link, errors::execution_error, "out of memory");
  }
}

std::uint8_t InstrumentSession::status_byte(LinkId link) { return status_of(links_[link]); }

// Clears only the operation complete bit. The link's error queue, its other event bits and its
// enable registers stay as they are.
void InstrumentSession::device_clear(LinkId link) {
  links_[link].event_status &= ~operation_complete_event;
}

// Forgets the link's queue and registers. Waveforms and settings belong to the session and remain
// for other links. If the same id is used again, links_ makes a fresh state for it.
void InstrumentSession::close_link(LinkId link) { links_.erase(link); }

// Only reports the loss to the link and resets nothing itself. It runs outside execute, so it has
// to set the count of logged errors back to 0 on its own.
void InstrumentSession::memory_lost(LinkId link) {
  note_error(link, links_[link], errors::configuration_memory_lost,
             "the instrument's worker was lost and started again: the waveforms kept by name, the "
             "selection and the settings are back to their defaults");
  logged_errors_ = 0;
}

// Uses the stored handle and not port(), so that stopping neither opens a device that was never
// used nor throws because the open failed.
void InstrumentSession::stop_output() {
  if (port_) exports_.StopGenerateur(*port_);
  output_on_ = false;
}

void InstrumentSession::identify(Call& call) {
  no_parameters(call);
  call.response = identity();
}

// The settings are put back before the device is touched, so they are at their defaults even when
// the open or the stop fails. The waveforms kept by name survive, but none is selected afterwards.
void InstrumentSession::reset(Call& call) {
  no_parameters(call);
  output_on_ = false;
  selected_.clear();
  reload_ = 0;
  time_base_ = 0;
  if (levels_) levels_->reset();
  little_endian_blocks_ = true;
  if (exports_.StopGenerateur(port()) == 0)
    fail(errors::hardware_error, "the stop command was not sent");
}

// Empties the queue and the event register, while the two enable registers keep their values.
void InstrumentSession::clear_status(Call& call) {
  no_parameters(call);
  call.link.errors.clear();
  call.link.event_status = 0;
}

// Reading clears the register, so the answer has to be formed first. A second query straight
// afterwards gives 0 unless something new has happened in between.
void InstrumentSession::event_status(Call& call) {
  no_parameters(call);
  call.response = std::to_string(call.link.event_status);
  call.link.event_status = 0;
}

void InstrumentSession::set_event_status_enable(Call& call) {
  call.link.event_status_enable = register_value_of(only_parameter(call), "*ESE");
}

void InstrumentSession::event_status_enable(Call& call) {
  no_parameters(call);
  call.response = std::to_string(call.link.event_status_enable);
}

void InstrumentSession::status_byte_query(Call& call) {
  no_parameters(call);
  call.response = std::to_string(status_of(call.link));
}

void InstrumentSession::set_service_request_enable(Call& call) {
  call.link.service_request_enable = register_value_of(only_parameter(call), "*SRE");
}

void InstrumentSession::service_request_enable(Call& call) {
  no_parameters(call);
  call.response = std::to_string(call.link.service_request_enable);
}

// Every command runs to its end before the next: an operation is complete as soon as it is read.
void InstrumentSession::operation_complete(Call& call) {
  no_parameters(call);
  call.link.event_status |= operation_complete_event;
}

void InstrumentSession::operation_complete_query(Call& call) {
  no_parameters(call);
  call.response = "1";
}

void InstrumentSession::wait(Call& call) { no_parameters(call); }

// The 1 is for a device that opened but did not answer the status query. If the device cannot be
// opened, port() throws, and the client gets a queued error and no answer.
void InstrumentSession::self_test(Call& call) {
  no_parameters(call);
  call.response = exports_._IsBusy(port()) != 0 ? "0" : "1";
}

void InstrumentSession::trigger(Call& call) {
  no_parameters(call);
  play(false);
}

void InstrumentSession::next_error(Call& call) {
  no_parameters(call);
  call.response = call.link.errors.next();
}

void InstrumentSession::error_count(Call& call) {
  no_parameters(call);
  call.response = std::to_string(call.link.errors.count());
}

void InstrumentSession::scpi_version(Call& call) {
  no_parameters(call);
  call.response = "1999.0";
}

void InstrumentSession::instrument_status(Call& call) {
  no_parameters(call);
  call.response = std::to_string(exports_._IsBusy(port()));
}

// Expects the name as the first parameter, which samples_of has ensured by the time the definers
// call this.
void InstrumentSession::store_waveform(Call& call, Samples samples) {
  const std::string name = waveform_name_of(call.unit.parameters.front());
  // The limit applies to new names only: with 32 waveforms kept, one of them can still be
  // redefined, but another name is refused.
  if (!waveforms_.contains(name) && waveforms_.size() >= most_waveforms) {
    fail(errors::too_much_data, "at most " + std::to_string(most_waveforms) +
                                    " waveforms are kept: DATA:VOLatile:CLEar makes room");
  }
  // The new revision makes a redefined waveform differ from what uploaded_ records, so play sends
  // it again even though its name is unchanged.
  waveforms_[name] = Waveform{std::move(samples), ++revisions_};
}

// The samples are checked as a whole before anything is stored, so a refused upload leaves an
// earlier waveform of the same name in place.
void InstrumentSession::define_unit_waveform(Call& call) {
  std::vector<double> samples = samples_of<float>(call, little_endian_blocks_, model_);
  if (const auto outside = ondactl::unit_samples_outside_text(samples)) {
    fail(errors::data_out_of_range, *outside);
  }
  store_waveform(call, std::move(samples));
}

// Turns the codes into unit scale and stores them in that form, so these waveforms follow the
// output levels just like those given as floats.
void InstrumentSession::define_dac_waveform(Call& call) {
  const std::vector<std::int64_t> codes =
      whole_samples(samples_of<std::int16_t>(call, little_endian_blocks_, model_));
  // The range check must come before the conversion below, which narrows the codes to 32 bits.
  if (const auto outside = ondactl::dac_codes_outside_text(codes)) {
    fail(errors::data_out_of_range, *outside);
  }
  std::vector<double> units(codes.size());
  std::transform(codes.begin(), codes.end(), units.begin(), [](std::int64_t code) {
    return models::unit_of_dac_code(static_cast<std::int32_t>(code));
  });
  store_waveform(call, std::move(units));
}

// Keeps the values as integers, which marks the waveform as raw: values_to_upload passes them on
// unchanged and the output levels do not apply. A block holds one byte for a sample on an 8-bit
// model and two bytes otherwise.
void InstrumentSession::define_raw_waveform(Call& call) {
  const std::vector<std::int64_t> whole = whole_samples(
      model_.sample_bits == 8 ? samples_of<std::uint8_t>(call, little_endian_blocks_, model_)
                              : samples_of<std::uint16_t>(call, little_endian_blocks_, model_));
  // Values beyond 32 bits are held at the nearest end, because a plain cast would wrap: 4294967296
  // would become 0 and could pass as a valid sample. The range check that follows sees the clamped
  // value.
  std::vector<std::int32_t> values(whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Kept as given, so that a refusal names the value the client sent.
    values[i] = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(whole[i], std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
  }
  if (const auto outside = ondactl::samples_outside_text(values, model_)) {
    fail(errors::data_out_of_range, *outside);
  }
  store_waveform(call, std::move(values));
}

void InstrumentSession::clear_waveforms(Call& call) {
  no_parameters(call);
  waveforms_.clear();
  // The selection has to go with the waveforms. play and selected_count look the name up with
  // at(), which relies on selected_ being either empty or the name of a kept waveform.
  selected_.clear();
}

void InstrumentSession::waveform_catalog(Call& call) {
  no_parameters(call);
  std::string catalog;
  for (const auto& [name, waveform] : waveforms_)
    catalog += (catalog.empty() ? "\"" : ",\"") + name + "\"";
  // With no waveforms the answer is an empty pair of quotes and not an empty response, so the
  // client still has something to read.
  call.response = catalog.empty() ? "\"\"" : catalog;
}

// Checks the name and stores nothing, since ARB is the one function there is.
void InstrumentSession::set_function(Call& call) {
  const Parameter& function = only_parameter(call);
  if (function.kind != DataKind::characters) fail(errors::data_type, "FUNCtion takes a name: ARB");
  if (function.text != "ARB" && function.text != "ARBITRARY") {
    fail(errors::hardware_missing, "the instrument plays arbitrary waveforms only: FUNCtion ARB");
  }
}

void InstrumentSession::function(Call& call) {
  no_parameters(call);
  call.response = "ARB";
}

// Only records the name. The instrument is not touched until the next OUTPut ON or trigger, and
// the timing stays as it is, so FREQuency? changes if the new waveform has a different number of
// samples.
void InstrumentSession::select_waveform(Call& call) {
  const std::string name = waveform_name_of(only_parameter(call));
  if (!waveforms_.contains(name)) {
    fail(errors::settings_conflict, "no waveform named " + name + ": DATA:ARBitrary defines it");
  }
  selected_ = name;
}

void InstrumentSession::selected_waveform(Call& call) {
  no_parameters(call);
  call.response = "\"" + selected_ + "\"";
}

void InstrumentSession::set_reload(Call& call) {
  const std::int64_t value = whole_number_of(only_parameter(call), "RELoad");
  if (value < 0 || value > model_.max_reload) {
    fail(errors::data_out_of_range,
         ondactl::out_of_range_text("RELoad", value, model_.max_reload, model_));
  }
  reload_ = value;
}

void InstrumentSession::reload(Call& call) {
  no_parameters(call);
  call.response = std::to_string(reload_);
}

// The model is checked before the parameter, so a model without a time base gives the same error
// whatever value is sent.
void InstrumentSession::set_time_base(Call& call) {
  if (!model_.has_time_base) {
    fail(errors::hardware_missing, "the " + std::string(model_.name) + " model has no time base");
  }
  const std::int64_t value = whole_number_of(only_parameter(call), "TBASe");
  if (value < 0 || value > model_.max_time_base) {
    fail(errors::data_out_of_range,
         ondactl::out_of_range_text("TBASe", value, model_.max_time_base, model_));
  }
  time_base_ = value;
}

void InstrumentSession::time_base(Call& call) {
  if (!model_.has_time_base) {
    fail(errors::hardware_missing, "the " + std::string(model_.name) + " model has no time base");
  }
  no_parameters(call);
  call.response = std::to_string(time_base_);
}

// Guards the commands that work in hertz. Without a clock they fail here, while RELoad and TBASe
// go on working, as they need no rate.
const SampleClock& InstrumentSession::clock() const {
  if (!clock_) {
    fail(errors::hardware_missing,
         "the instrument's sample clock is not known (ondaro-server --clock gives it): RELoad "
         "and TBASe set the timing in its own units");
  }
  return *clock_;
}

// Guards the commands that work in volts in the same way. Code that can do without levels, such as
// reset and values_to_upload, tests levels_ directly instead.
OutputLevels& InstrumentSession::levels() {
  if (!levels_) {
    fail(errors::hardware_missing,
         "the instrument's output levels are not known (ondaro-server --volts gives them): "
         "DATA:ARBitrary:RAW takes its own values");
  }
  return *levels_;
}

// The result is at least 1, because samples_of refuses an empty waveform, so callers may divide by
// it. The command's name is only used in the error's text.
std::size_t InstrumentSession::selected_count(std::string_view command) const {
  if (selected_.empty()) {
    fail(errors::settings_conflict, std::string(command) +
                                        " is the sample rate over the selected waveform's "
                                        "samples: FUNCtion:ARBitrary NAME selects one");
  }
  return count_of(waveforms_.at(selected_).samples);
}

void InstrumentSession::set_timing(double rate, std::string_view out_of_reach) {
  // Nothing is changed unless a timing is found, and then both values change together, so a
  // refused rate leaves the old pair intact.
  const std::optional<Timing> timing = clock().timing_for(rate);
  if (!timing) fail(errors::data_out_of_range, std::string(out_of_reach));
  time_base_ = timing->time_base;
  reload_ = timing->reload;
}

void InstrumentSession::set_sample_rate(Call& call) {
  const SampleClock& rates = clock();
  const double rate = number_or_end_of(only_parameter(call), "FUNCtion:ARBitrary:SRATe",
                                       rates.slowest(), rates.fastest());
  set_timing(rate, "FUNCtion:ARBitrary:SRATe: " + decimal_text(rate) +
                       " Hz is out of reach: " + hertz_range(rates.slowest(), rates.fastest()));
}

// The rate is worked out from the stored time base and reload, not from the last rate asked for.
// It therefore shows the rate really set, and it follows later changes by RELoad or TBASe.
void InstrumentSession::sample_rate(Call& call) {
  const SampleClock& rates = clock();
  call.response = decimal_text(
      value_or_end(call, rates.rate({time_base_, reload_}), rates.slowest(), rates.fastest()));
}

// One period is the whole waveform, so the sample rate is the frequency times the number of
// samples: 1000 Hz with 100 samples needs 100000 samples a second. Only the resulting timing is
// kept, so selecting a waveform of 200 samples afterwards makes the same setting play at 500 Hz.
void InstrumentSession::set_frequency(Call& call) {
  const SampleClock& rates = clock();
  const std::size_t count = selected_count("FREQuency");
  const auto samples = static_cast<double>(count);
  const double frequency = number_or_end_of(only_parameter(call), "FREQuency",
                                            rates.slowest() / samples, rates.fastest() / samples);
  set_timing(frequency * samples,
             "FREQuency: " + decimal_text(frequency) + " Hz is out of reach: the " +
                 std::to_string(count) + " samples of " + selected_ + " play at " +
                 hertz_range(rates.slowest() / samples, rates.fastest() / samples));
}

void InstrumentSession::frequency(Call& call) {
  const SampleClock& rates = clock();
  const auto samples = static_cast<double>(selected_count("FREQuency?"));
  // The division applies to whichever value comes back, so the current rate, the minimum and the
  // maximum are all turned from sample rates into repetition rates.
  call.response = decimal_text(
      value_or_end(call, rates.rate({time_base_, reload_}), rates.slowest(), rates.fastest()) /
      samples);
}

// The levels at upload: a change while the output is on is played from the next OUTPut ON or *TRG.
void InstrumentSession::change_levels(double amplitude, double offset) {
  // The one place where new levels are stored, so that both ends are checked together first. An
  // amplitude of 4 V around an offset of 1 V spans -1 to 3 V. If either end lies beyond the
  // output, the old levels stay.
  OutputLevels& output = levels();
  const double low = offset - amplitude / 2;
  const double high = offset + amplitude / 2;
  if (!output.holds(low) || !output.holds(high)) {
    fail(errors::settings_conflict,
         "an amplitude of " + decimal_text(amplitude) + " V around an offset of " +
             decimal_text(offset) + " V reaches " + decimal_text(low) + ".." + decimal_text(high) +
             " V, beyond the output's " + span_text(output));
  }
  output.set(amplitude, offset);
}

void InstrumentSession::set_amplitude(Call& call) {
  OutputLevels& output = levels();
  const double amplitude = number_of(only_parameter(call), "VOLTage");
  // Tells two refusals apart. On an output of -5 to 5 V, 12 V is out of range at any offset, while
  // 8 V is possible in itself but conflicts with an offset of 2 V, where it would reach 6 V, and
  // change_levels refuses that.
  if (!output.holds_amplitude(amplitude)) {
    fail(errors::data_out_of_range, "VOLTage: " + decimal_text(amplitude) + " is out of range 0.." +
                                        decimal_text(output.highest() - output.lowest()) +
                                        " V peak to peak of the output's " + span_text(output));
  }
  change_levels(amplitude, output.offset());
}

void InstrumentSession::amplitude(Call& call) {
  no_parameters(call);
  call.response = decimal_text(levels().amplitude());
}

void InstrumentSession::set_offset(Call& call) {
  OutputLevels& output = levels();
  change_levels(output.amplitude(), level_of(call, "VOLTage:OFFSet", output));
}

void InstrumentSession::offset(Call& call) {
  no_parameters(call);
  call.response = decimal_text(levels().offset());
}

// Turns a pair of levels into amplitude and offset: high 3 V and low -1 V give 4 V around 1 V.
// Equal levels pass this check and give an amplitude of 0.
void InstrumentSession::change_high_and_low(double high, double low, std::string_view command) {
  if (high < low) {
    fail(errors::settings_conflict, std::string(command) + ": the high level, " +
                                        decimal_text(high) + " V, would lie below the low level, " +
                                        decimal_text(low) + " V");
  }
  change_levels(high - low, (high + low) / 2);
}

// The low level is held, so the order of two commands matters: to go from 0..1 V to 2..3 V the
// client must raise HIGH first, as a LOW of 2 V would lie above the old high level.
void InstrumentSession::set_high_level(Call& call) {
  OutputLevels& output = levels();
  change_high_and_low(level_of(call, "VOLTage:HIGH", output), output.low_level(), "VOLTage:HIGH");
}

void InstrumentSession::high_level(Call& call) {
  no_parameters(call);
  call.response = decimal_text(levels().high_level());
}

void InstrumentSession::set_low_level(Call& call) {
  OutputLevels& output = levels();
  change_high_and_low(output.high_level(), level_of(call, "VOLTage:LOW", output), "VOLTage:LOW");
}

void InstrumentSession::low_level(Call& call) {
  no_parameters(call);
  call.response = decimal_text(levels().low_level());
}

void InstrumentSession::set_output(Call& call) {
  const bool on = boolean_of(only_parameter(call), "OUTPut");
  if (!on) {
    // Goes through port(), so OFF opens the device if it is not open yet. If the stop fails,
    // output_on_ keeps its value.
    if (exports_.StopGenerateur(port()) == 0)
      fail(errors::hardware_error, "the stop command was not sent");
    output_on_ = false;
    return;
  }
  // play throws when it cannot start the waveform, so the flag is set only after a successful
  // start.
  play(true);
  output_on_ = true;
}

void InstrumentSession::output(Call& call) {
  no_parameters(call);
  call.response = output_on_ ? "1" : "0";
}

// Applies to blocks read from now on, from any link. Waveforms already stored are not affected, as
// their samples were decoded when they arrived.
void InstrumentSession::set_byte_order(Call& call) {
  const Parameter& order = only_parameter(call);
  if (order.kind == DataKind::characters && (order.text == "NORM" || order.text == "NORMAL")) {
    little_endian_blocks_ = false;
  } else if (order.kind == DataKind::characters &&
             (order.text == "SWAP" || order.text == "SWAPPED")) {
    little_endian_blocks_ = true;
  } else {
    fail(errors::illegal_parameter_value, "FORMat:BORDer takes NORMal or SWAPped");
  }
}

void InstrumentSession::byte_order(Call& call) {
  no_parameters(call);
  call.response = little_endian_blocks_ ? "SWAP" : "NORM";
}

// Raw values are returned as they are. Samples at unit scale are fitted to the output levels, if
// those are known, and then turned into the model's values. This works on a copy, so the stored
// waveform stays at unit scale and can be uploaded again at other levels.
std::vector<std::int32_t> InstrumentSession::values_to_upload(const Waveform& waveform) const {
  if (const auto* values = std::get_if<std::vector<std::int32_t>>(&waveform.samples)) {
    return *values;
  }
  std::vector<double> units = std::get<std::vector<double>>(waveform.samples);
  if (levels_) {
    for (double& unit : units) unit = levels_->in_span(unit);
  }
  std::size_t treated = 0;
  return ondactl::values_from_unit(units, model_, ondactl::Outside::refuse, treated);
}

// Builds the key that tells whether the instrument already holds a waveform. Levels count only
// where they shape the values: for raw samples they are entered as 0, so a change of voltage does
// not cause a needless upload. Timing is not part of the key, because the record carries it on
// either path in play.
InstrumentSession::Upload InstrumentSession::upload_of(const Waveform& waveform) const {
  const bool scaled = levels_ && std::holds_alternative<std::vector<double>>(waveform.samples);
  return Upload{selected_, waveform.revision, scaled ? levels_->amplitude() : 0,
                scaled ? levels_->offset() : 0};
}

// Uploads the selected waveform and starts it, or starts it again when it is
// already on the instrument at the same levels.
void InstrumentSession::play(bool repeat) {
  if (selected_.empty()) {
    fail(errors::settings_conflict, "no waveform is selected: FUNCtion:ARBitrary NAME selects one");
  }
  const Waveform& waveform = waveforms_.at(selected_);
  // The values are worked out before the device is opened, so a failure in the conversion comes up
  // without touching the instrument.
  const std::vector<std::int32_t> values = values_to_upload(waveform);
  const std::int32_t handle = port();
  // The record is made on the heap, as it contains the whole sample buffer. The copy below relies
  // on the model's max_samples, enforced in samples_of, being no more than BufferOut holds.
  auto record = std::make_unique<DATA_GENERATEUR>();
  record->NbreData = static_cast<std::int32_t>(values.size());
  // The narrowing relies on time_base_ fitting in one byte, which depends on the model's
  // max_time_base and on the timings that the sample clock gives.
  record->BaseDeTemps = static_cast<std::uint8_t>(time_base_);
  record->Reload = static_cast<std::int32_t>(reload_);
  std::copy(values.begin(), values.end(), record->BufferOut);
  const std::int32_t loop = repeat ? 1 : 0;
  const Upload on_instrument = upload_of(waveform);
  // An empty uploaded_ equals no key, so the first play, or the first after a firmware load, takes
  // the full upload below.
  if (uploaded_ == on_instrument) {
    exports_.LanceRapide(handle, loop, record.get());
    return;
  }
  // Forgotten before the upload starts: if the upload is interrupted, the instrument's contents
  // are unknown, and the next play must send the waveform in full and not just restart it.
  uploaded_.reset();
  // The call changes NbreData in the record, so the count is saved first. What is left above 0
  // afterwards is the part that was not sent: 300 left of 1000 means the upload broke off.
  const std::int32_t count = record->NbreData;
  exports_.LanceGenerateur(handle, loop, record.get());
  if (record->NbreData > 0) {
    fail(errors::hardware_error, "upload interrupted: NbreData left at " +
                                     std::to_string(record->NbreData) + " of " +
                                     std::to_string(count));
  }
  uploaded_ = on_instrument;
}

// The block is Intel HEX text; the load (ondaro_boot, SendBOOT for names and
// paths of any length, or SendBOOT itself) reads it from a private file,
// without the comment and blank lines that the download refuses. Its results
// are SendBOOT's either way.
void InstrumentSession::load_firmware(Call& call) {
  // The checks that need no device come first, so a bad parameter, a name that is too long or a
  // file that cannot be written leaves the open port and the uploaded waveform alone.
  const Parameter& block = only_parameter(call);
  if (block.kind != DataKind::block)
    fail(errors::data_type, "the firmware comes as a block of Intel HEX text");
  // Without ondaro_boot the load falls back to SendBOOT, which limits the length of both the
  // device name and the file's path. The path can only be checked once the file exists.
  const bool limited = exports_.ondaro_boot == nullptr;
  if (limited) {
    try {
      ondactl::check_fits("device name", device_, ondactl::boot_string_limit, "SendBOOT");
    } catch (const ondactl::UsageError& error) {
      fail(errors::execution_error, error.what());
    }
  }
  // Declared outside the try block because the file has to exist until boot_device has read it.
  std::optional<ondactl::PrivateFile> file;
  try {
    file.emplace("ondaro-", "fw.hex", ondactl::without_comments(block.text).content);
  } catch (const ondactl::PrivateFileError& error) {
    fail(errors::execution_error,
         "cannot write the firmware to a private file: " + std::string(error.what()));
  }
  if (limited && file->path().size() > ondactl::boot_string_limit) {
    fail(errors::execution_error, "the temporary folder's path is longer than the " +
                                      std::to_string(ondactl::boot_string_limit) +
                                      " bytes SendBOOT takes: set TMPDIR to a shorter one");
  }
  // A real device takes one open at a time: the load opens its own.
  if (port_) exports_.SetPortClose(*port_);
  // Forgotten before the load and whatever its result, since the handle is closed and the firmware
  // and the waveform on the instrument may no longer be the same. The next command that needs the
  // device opens it again through port().
  port_.reset();
  firmware_version_.reset();
  uploaded_.reset();
  const std::int32_t result = ondactl::boot_device(exports_, device_, file->path());
  // fail does not return, so no case runs on into the next. For a result of 1, open_failure is
  // asked for a more exact reason, and the general text is used when it has none.
  switch (result) {
    case 0:
      return;
    case 1:
      fail(errors::hardware_error,
           ondactl::open_failure(exports_, device_)
                   .value_or("a request of the load did not reach device '" + device_ + "'") +
               " (SendBOOT returned 1)");
    case 3:
      fail(errors::illegal_parameter_value, "the block was refused as Intel HEX; nothing was sent");
    default:
      fail(errors::hardware_error,
           "the load failed (SendBOOT returned " + std::to_string(result) + ")");
  }
}

namespace {

using S = InstrumentSession;
// A row holds the header pattern, the library calls behind the command, a help text and the
// handler. In a pattern the capitals are the short form and brackets enclose optional nodes. A new
// command needs only a row here and its handler, with setting and query as separate rows. If two
// rows fit the same header, the earlier one is used.
constexpr CommandEntry commands[] = {
    {"*IDN?", "_GetVersion", "ONDARO,<model>,<device name>,<firmware version>", &S::identify},
    {"*RST", "StopGenerateur",
     "stop the waveform; selection, RELoad, TBASe, levels and byte order to their defaults",
     &S::reset},
    {"*CLS", "", "clear the link's error queue and event status", &S::clear_status},
    {"*ESR?", "", "the link's event status register, then cleared", &S::event_status},
    {"*ESE", "", "the event status enable register", &S::set_event_status_enable},
    {"*ESE?", "", "the event status enable register", &S::event_status_enable},
    {"*STB?", "", "the link's status byte", &S::status_byte_query},
    {"*SRE", "", "the service request enable register", &S::set_service_request_enable},
    {"*SRE?", "", "the service request enable register", &S::service_request_enable},
    {"*OPC", "", "set operation complete in *ESR once earlier commands are done",
     &S::operation_complete},
    {"*OPC?", "", "1 once earlier commands, uploads included, are done",
     &S::operation_complete_query},
    {"*WAI", "", "wait for earlier commands", &S::wait},
    {"*TST?", "_IsBusy", "0 when the status query answers, else 1", &S::self_test},
    {"*TRG", "LanceGenerateur or LanceRapide", "play the selected waveform once", &S::trigger},
    {"TRIGger[:IMMediate]", "LanceGenerateur or LanceRapide", "as *TRG", &S::trigger},
    {"SYSTem:ERRor[:NEXT]?", "", "the oldest entry of the link's error queue", &S::next_error},
    {"SYSTem:ERRor:COUNt?", "", "the entries in the link's error queue", &S::error_count},
    {"SYSTem:VERSion?", "", "1999.0", &S::scpi_version},
    {"SYSTem:STATus?", "_IsBusy", "the instrument's status byte", &S::instrument_status},
    {"[SOURce:]DATA:ARBitrary", "", "NAME,<floats -1..1> or a block of float32: kept by name",
     &S::define_unit_waveform},
    {"[SOURce:]DATA:ARBitrary:DAC", "", "NAME,<codes -32768..32767> or a block of int16",
     &S::define_dac_waveform},
    {"[SOURce:]DATA:ARBitrary:RAW", "", "NAME,<the instrument's values> or a block of them",
     &S::define_raw_waveform},
    {"[SOURce:]DATA:VOLatile:CLEar", "", "forget every waveform", &S::clear_waveforms},
    {"[SOURce:]DATA:VOLatile:CATalog?", "", "the waveforms' names", &S::waveform_catalog},
    {"[SOURce:]FUNCtion[:SHAPe]", "", "ARB; any other function is missing", &S::set_function},
    {"[SOURce:]FUNCtion[:SHAPe]?", "", "ARB", &S::function},
    {"[SOURce:]FUNCtion:ARBitrary", "", "select the waveform NAME", &S::select_waveform},
    {"[SOURce:]FUNCtion:ARBitrary?", "", "the selected waveform's name", &S::selected_waveform},
    {"[SOURce:]ARBitrary:RELoad", "", "the reload value of the sample timing", &S::set_reload},
    {"[SOURce:]ARBitrary:RELoad?", "", "the reload value", &S::reload},
    {"[SOURce:]ARBitrary:TBASe", "", "the time base", &S::set_time_base},
    {"[SOURce:]ARBitrary:TBASe?", "", "the time base", &S::time_base},
    {"[SOURce:]FUNCtion:ARBitrary:SRATe", "",
     "the sample rate in Hz, MINimum or MAXimum: the nearest RELoad and TBASe make (--clock)",
     &S::set_sample_rate},
    {"[SOURce:]FUNCtion:ARBitrary:SRATe?", "",
     "the sample rate of RELoad and TBASe in Hz; MINimum or MAXimum the ends", &S::sample_rate},
    {"[SOURce:]FREQuency", "",
     "the selected waveform's repetition rate in Hz, MINimum or MAXimum: its sample rate over its "
     "samples",
     &S::set_frequency},
    {"[SOURce:]FREQuency?", "",
     "the selected waveform's repetition rate in Hz; MINimum or MAXimum the ends", &S::frequency},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", "",
     "the amplitude in volts peak to peak (--volts) of waveforms at unit scale and DAC codes",
     &S::set_amplitude},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]?", "", "the amplitude in volts peak to peak",
     &S::amplitude},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate]:OFFSet", "",
     "the offset in volts, the middle of the amplitude", &S::set_offset},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate]:OFFSet?", "", "the offset in volts", &S::offset},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate]:HIGH", "",
     "the high level in volts, keeping the low level", &S::set_high_level},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate]:HIGH?", "",
     "the high level in volts: offset + amplitude / 2", &S::high_level},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate]:LOW", "",
     "the low level in volts, keeping the high level", &S::set_low_level},
    {"[SOURce:]VOLTage[:LEVel][:IMMediate]:LOW?", "",
     "the low level in volts: offset - amplitude / 2", &S::low_level},
    {"OUTPut[:STATe]", "LanceGenerateur, LanceRapide or StopGenerateur",
     "ON: upload the selected waveform and repeat it; OFF: stop it", &S::set_output},
    {"OUTPut[:STATe]?", "", "1 while the selected waveform repeats", &S::output},
    {"FORMat:BORDer", "",
     "the byte order of blocks: SWAPped (least significant byte first, the default) or NORMal",
     &S::set_byte_order},
    {"FORMat:BORDer?", "", "SWAP or NORM", &S::byte_order},
    {"DIAGnostic:FIRMware:LOAD", "ondaro_boot or SendBOOT",
     "a block of Intel HEX text, loaded as firmware", &S::load_firmware},
};

}  // namespace

// The span refers to a constant array with static lifetime, so callers may keep it, along with
// pointers to its rows such as command_for returns.
std::span<const CommandEntry> command_table() { return commands; }

}  // namespace server
