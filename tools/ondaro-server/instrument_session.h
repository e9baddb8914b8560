#pragma once
// One instrument as its SCPI links drive it: the executor of their program
// messages, run in the instrument's worker process over the model's library.
// Each link has its own error queue and status registers; the waveforms, the
// selection and the output are the instrument's, shared by every link.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_table.h"
#include "exports.h"
#include "instrument_links.h"
#include "models.h"
#include "output_levels.h"
#include "sample_clock.h"
#include "scpi/error_queue.h"
#include "scpi/program_parser.h"

namespace server {

// A command that cannot be carried out: its SCPI code and what was wrong.
struct CommandError {
  int code;
  std::string detail;
};

struct LinkState {
  scpi::ErrorQueue errors;
  std::uint8_t event_status = 0;            // *ESR
  std::uint8_t event_status_enable = 0;     // *ESE
  std::uint8_t service_request_enable = 0;  // *SRE
};

struct Call {
  LinkState& link;
  const scpi::ProgramUnit& unit;
  std::string& response;  // what a query answers
};

class InstrumentSession {
 public:
  // Without a clock the rates are not known, without levels the volts.
  InstrumentSession(const ondactl::Exports& exports, const ondactl::Model& model,
                    std::string device, std::optional<SampleClock> clock,
                    std::optional<OutputLevels> levels);
  InstrumentSession(const InstrumentSession&) = delete;
  InstrumentSession& operator=(const InstrumentSession&) = delete;
  ~InstrumentSession();  // closes the port; the waveform keeps playing

  // The response message (ended by LF) to one program message; empty when it asked nothing.
  std::string execute(LinkId link, std::string_view message);
  std::uint8_t status_byte(LinkId link);
  void device_clear(LinkId link);
  void close_link(LinkId link);
  // Tells the link, in its error queue, that what an earlier worker kept is gone.
  void memory_lost(LinkId link);
  std::string identity();
  // Stops the waveform, for a server that ends with --stop-on-exit.
  void stop_output();

  // The commands of the table.
  void identify(Call& call);
  void reset(Call& call);
  void clear_status(Call& call);
  void event_status(Call& call);
  void set_event_status_enable(Call& call);
  void event_status_enable(Call& call);
  void status_byte_query(Call& call);
  void set_service_request_enable(Call& call);
  void service_request_enable(Call& call);
  void operation_complete(Call& call);
  void operation_complete_query(Call& call);
  void wait(Call& call);
  void self_test(Call& call);
  void trigger(Call& call);
  void next_error(Call& call);
  void error_count(Call& call);
  void scpi_version(Call& call);
  void instrument_status(Call& call);
  void define_unit_waveform(Call& call);
  void define_dac_waveform(Call& call);
  void define_raw_waveform(Call& call);
  void clear_waveforms(Call& call);
  void waveform_catalog(Call& call);
  void set_function(Call& call);
  void function(Call& call);
  void select_waveform(Call& call);
  void selected_waveform(Call& call);
  void set_reload(Call& call);
  void reload(Call& call);
  void set_time_base(Call& call);
  void time_base(Call& call);
  void set_sample_rate(Call& call);
  void sample_rate(Call& call);
  void set_frequency(Call& call);
  void frequency(Call& call);
  void set_amplitude(Call& call);
  void amplitude(Call& call);
  void set_offset(Call& call);
  void offset(Call& call);
  void set_high_level(Call& call);
  void high_level(Call& call);
  void set_low_level(Call& call);
  void low_level(Call& call);
  void set_output(Call& call);
  void output(Call& call);
  void set_byte_order(Call& call);
  void byte_order(Call& call);
  void load_firmware(Call& call);

 private:
  // Samples at unit scale, played at the output levels (DATA:ARBitrary, and
  // DAC codes as models::unit_of_dac_code makes them), or the model's own
  // values, played as they are (DATA:ARBitrary:RAW).
  using Samples = std::variant<std::vector<double>, std::vector<std::int32_t>>;
  struct Waveform {
    Samples samples;
    std::uint64_t revision;  // changes when the name is given new samples
  };
  // What the instrument holds: a waveform's revision at the levels of its upload.
  struct Upload {
    std::string name;
    std::uint64_t revision;
    double amplitude;  // 0 and 0 for the model's own values
    double offset;
    bool operator==(const Upload&) const = default;
  };

  void note_error(LinkId link, LinkState& state, int code, std::string_view detail);
  void run_unit(LinkId id, LinkState& link, const scpi::ProgramUnit& unit,
                std::vector<std::string>& current_path, std::string& response);
  std::int32_t port();
  void play(bool repeat);
  void store_waveform(Call& call, Samples samples);
  const SampleClock& clock() const;
  OutputLevels& levels();
  // The selected waveform's samples, for a frequency.
  std::size_t selected_count(std::string_view command) const;
  // The time base and reload nearest the rate; `out_of_reach` the error's text when none is.
  void set_timing(double rate, std::string_view out_of_reach);
  // Levels that leave the output's span are a settings conflict.
  void change_levels(double amplitude, double offset);
  // The levels between a high and a low one, of which `command` set one.
  void change_high_and_low(double high, double low, std::string_view command);
  std::vector<std::int32_t> values_to_upload(const Waveform& waveform) const;
  Upload upload_of(const Waveform& waveform) const;
  std::string firmware_version();

  const ondactl::Exports& exports_;
  const ondactl::Model& model_;
  std::string device_;
  std::optional<std::int32_t> port_;
  std::optional<std::string> firmware_version_;
  std::map<LinkId, LinkState> links_;
  int logged_errors_ = 0;  // in the message under way
  std::map<std::string, Waveform> waveforms_;
  std::uint64_t revisions_ = 0;
  std::string selected_;
  std::int64_t reload_ = 0;
  std::int64_t time_base_ = 0;
  const std::optional<SampleClock> clock_;
  std::optional<OutputLevels> levels_;
  bool output_on_ = false;
  bool little_endian_blocks_ = true;
  // The waveform on the instrument, which a start without upload plays again.
  std::optional<Upload> uploaded_;
};

}  // namespace server
