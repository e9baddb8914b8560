// What a waveform upload costs beyond the protocol's own waits (the 100 ms after
// each upload marker: two in a full upload, one in a compact one), with the
// library's own work apart from the instrument's. Each iteration makes the
// same upload twice on one port: to an instrument that only counts, then to
// the simulated instrument (busy=0). The link is built with its WaitTempo
// wrapped (-Wl,--wrap), so that each wait call is timed where it is made.
//   waits_us             how long the upload's wait calls lasted
//   library_us           the rest of the upload to the counting instrument: the
//                        library's own work, from the export down to the
//                        driver's door (plus a few ns a request for the count)
//   library_share_pct    library_us against waits_us; the goal is below 0.1
//   instrument_us        what the simulated instrument adds to library_us
// A second benchmark makes the upload to the counting instrument with the
// waits stubbed to zero: its time is the library's own, measured directly,
// against the protocol's waits as it mandates them (library_share_pct).
// Run with --benchmark_repetitions=N for the min, median and max of each figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "compact.h"
#include "compact/upload.h"
#include "device_name.h"
#include "driver_kinds.h"
#include "full.h"
#include "full/upload.h"
#include "instrument.h"
#include "link_state.h"
#include "min_max.h"
#include "ondaro.h"
#include "options.h"
#include "port.h"
#include "protocol.h"
#include "waveform_upload.h"

// The link's own functions, reached through the linker's wrapping.
void real_wait_tempo(std::uint32_t ms) asm("__real__ZN11device_link9WaitTempoEj");
void timed_wait_tempo(std::uint32_t ms) asm("__wrap__ZN11device_link9WaitTempoEj");
drivers::OpenedDriver real_open_device(std::string_view name) asm(
    "__real__ZN7drivers11open_deviceESt17basic_string_viewIcSt11char_traitsIcEE");
drivers::OpenedDriver bench_open_device(std::string_view name) asm(
    "__wrap__ZN7drivers11open_deviceESt17basic_string_viewIcSt11char_traitsIcEE");

namespace {

using Clock = std::chrono::steady_clock;
using Upload = std::int32_t (*)(device_link::Handle, std::uint8_t, DATA_GENERATEUR*);

struct Waits {
  bool stubbed = false;
  Clock::duration total{};
} waits;

// An instrument that, once switched to counting, takes every packet whole and
// answers every read with the status byte of a ready instrument, and does
// nothing else. Until then a simulated instrument answers, so that the open
// finds its pipe table and packet size.
class CountingInstrument final : public drivers::Driver {
 public:
  explicit CountingInstrument(const sim::Options& options) : opening_(options) {}

  void count_only(bool on) { counting_ = on; }

  std::uint32_t pipe_information(std::span<std::uint8_t> table) override {
    return opening_.pipe_information(table);
  }
  std::uint32_t device_descriptor(std::span<std::uint8_t> descriptor) override {
    return opening_.device_descriptor(descriptor);
  }
  std::uint32_t vendor_request(const ezusb::VendorRequest& request) override {
    return opening_.vendor_request(request);
  }
  std::uint32_t bulk_read(std::uint32_t pipe, std::span<std::uint8_t> buffer) override {
    if (!counting_) return opening_.bulk_read(pipe, buffer);
    ++requests_;
    if (buffer.empty()) return 0;
    buffer[0] = ready_status;
    return 1;
  }
  std::uint32_t bulk_write(std::uint32_t pipe, std::span<const std::uint8_t> data) override {
    if (!counting_) return opening_.bulk_write(pipe, data);
    ++requests_;
    return static_cast<std::uint32_t>(data.size());
  }
  std::uint32_t anchor_download(std::uint16_t offset, std::span<const std::uint8_t> data) override {
    return opening_.anchor_download(offset, data);
  }
  int endpoint_of(std::uint32_t pipe) override { return opening_.endpoint_of(pipe); }

  std::uint64_t requests() const { return requests_; }

 private:
  static constexpr std::uint8_t ready_status = 1;

  sim::Instrument opening_;
  bool counting_ = false;
  std::uint64_t requests_ = 0;
};

inline constexpr std::string_view counting_kind = "counting";

// Made by the next open of a name "counting,OPTIONS" (OPTIONS as a simulated
// instrument's); the bench owns it.
std::unique_ptr<CountingInstrument> counting;

std::unique_ptr<DATA_GENERATEUR> record_of(std::int32_t count) {
  auto record = std::make_unique<DATA_GENERATEUR>();
  for (std::size_t i = 0; i < std::size(record->BufferOut); ++i) {
    record->BufferOut[i] = static_cast<std::int32_t>(i % 256);
  }
  record->NbreData = count;
  return record;
}

struct Timed {
  Clock::duration elapsed;
  Clock::duration waited;
};

// One upload, timed, with the time its wait calls took.
Timed timed_upload(Upload upload, std::int32_t slot, DATA_GENERATEUR& record, std::int32_t count,
                   benchmark::State& state) {
  record.NbreData = count;
  waits.total = {};
  const Clock::time_point start = Clock::now();
  upload(device_link::handle_from_slot(slot), 0, &record);
  const Clock::duration elapsed = Clock::now() - start;
  if (record.NbreData != 0) state.SkipWithError("the upload did not complete");
  return {elapsed, waits.total};
}

struct Ports {
  std::int32_t counting = 0;
  std::int32_t simulated = 0;
  bool open() const { return counting != 0 && simulated != 0; }
  ~Ports() {
    for (const std::int32_t slot : {counting, simulated}) {
      if (slot != 0) device_link::SetPortCloseGen(device_link::handle_from_slot(slot));
    }
  }
};

// Both instruments at one bus speed, the counting one switched to counting.
// LNG_BUFFER, one per process, is what both opens set it to.
Ports open_ports(const std::string& options) {
  Ports ports;
  ports.counting = device_link::open_port((std::string(counting_kind) + "," + options).c_str());
  ports.simulated = device_link::open_port(("sim," + options + ",busy=0").c_str());
  if (ports.counting != 0) counting->count_only(true);
  return ports;
}

using Micro = std::chrono::duration<double, std::micro>;

void upload_beside_waits(benchmark::State& state, Upload upload, const char* options,
                         std::int32_t count) {
  const Ports ports = open_ports(options);
  if (!ports.open()) return state.SkipWithError("an instrument did not open");
  auto record = record_of(count);
  waits.stubbed = false;
  Clock::duration library{};
  Clock::duration with_instrument{};
  Clock::duration waited{};
  for (auto _ : state) {
    const Timed alone = timed_upload(upload, ports.counting, *record, count, state);
    const Timed simulated = timed_upload(upload, ports.simulated, *record, count, state);
    library += alone.elapsed - alone.waited;
    with_instrument += simulated.elapsed - simulated.waited;
    waited += alone.waited;
  }
  using benchmark::Counter;
  state.counters["waits_us"] = Counter(Micro(waited).count(), Counter::kAvgIterations);
  state.counters["library_us"] = Counter(Micro(library).count(), Counter::kAvgIterations);
  state.counters["instrument_us"] =
      Counter(Micro(with_instrument - library).count(), Counter::kAvgIterations);
  state.counters["library_share_pct"] = 100.0 * Micro(library).count() / Micro(waited).count();
}

void upload_without_waits(benchmark::State& state, Upload upload, const char* options,
                          std::int32_t count, std::uint32_t protocol_wait_ms) {
  const Ports ports = open_ports(options);
  if (!ports.open()) return state.SkipWithError("an instrument did not open");
  auto record = record_of(count);
  waits.stubbed = true;
  const std::uint64_t requests_before = counting->requests();
  Clock::duration library{};
  for (auto _ : state)
    library += timed_upload(upload, ports.counting, *record, count, state).elapsed;
  waits.stubbed = false;
  using benchmark::Counter;
  const double protocol_us = 1000.0 * protocol_wait_ms * static_cast<double>(state.iterations());
  state.counters["library_share_pct"] = 100.0 * Micro(library).count() / protocol_us;
  state.counters["requests"] =
      Counter(static_cast<double>(counting->requests() - requests_before), Counter::kAvgIterations);
}

struct UploadCase {
  const models::Model& model;
  Upload upload;
  const char* packets;
  const char* options;
  std::uint32_t protocol_wait_ms;
};

// The full upload has two waits, the compact one one.
const UploadCase upload_cases[] = {
    {models::full, full_generator::LanceGenerateurGen, "512_byte_packets", "speed=high",
     2 * device_link::upload_marker_wait_ms},
    {models::full, full_generator::LanceGenerateurGen, "64_byte_packets", "speed=full",
     2 * device_link::upload_marker_wait_ms},
    {models::compact, compact_generator::LanceGenerateurGen, "512_byte_packets", "speed=high",
     device_link::upload_marker_wait_ms},
    {models::compact, compact_generator::LanceGenerateurGen, "64_byte_packets", "speed=full",
     device_link::upload_marker_wait_ms},
};

}  // namespace

void timed_wait_tempo(std::uint32_t ms) {
  if (waits.stubbed) return;
  const Clock::time_point start = Clock::now();
  real_wait_tempo(ms);
  waits.total += Clock::now() - start;
}

drivers::OpenedDriver bench_open_device(std::string_view name) {
  const auto split = drivers::split_device_name(name);
  if (!split.value || split.value->kind != counting_kind) return real_open_device(name);
  const auto options = sim::read_options(split.value->settings);
  if (!options.value) return {};
  counting = std::make_unique<CountingInstrument>(*options.value);
  return {counting.get(), nullptr};
}

int main(int argc, char** argv) {
  for (const UploadCase& c : upload_cases) {
    const std::string name = std::string(c.model.name) + "_" + std::to_string(c.model.max_samples) +
                             "_samples/" + c.packets;
    with_min_max(benchmark::RegisterBenchmark(("beside_waits/" + name).c_str(), upload_beside_waits,
                                              c.upload, c.options, c.model.max_samples)
                     ->Unit(benchmark::kMillisecond)
                     ->UseRealTime());
    with_min_max(benchmark::RegisterBenchmark(("waits_stubbed/" + name).c_str(),
                                              upload_without_waits, c.upload, c.options,
                                              c.model.max_samples, c.protocol_wait_ms)
                     ->Unit(benchmark::kMicrosecond)
                     ->UseRealTime());
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
