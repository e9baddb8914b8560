// What a waveform upload costs beyond the protocol's own waits (the 100 ms after
// each upload marker), on the simulated instrument with busy=0. The peer in the
// same run is the waits alone. The time beyond the waits includes the simulated
// instrument's own work, so it is an upper bound for the library's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "compact.h"
#include "compact/upload.h"
#include "full.h"
#include "full/upload.h"
#include "instrument.h"
#include "link_state.h"
#include "ondaro.h"
#include "port.h"
#include "registry.h"
#include "transfers.h"
#include "waveform_upload.h"

namespace {

using Clock = sim::Firmware::Clock;
using Upload = std::int32_t (*)(device_link::Handle, std::uint8_t, DATA_GENERATEUR*);

bool is_upload_marker(const sim::Request& request) {
  return request.kind == sim::RequestKind::bulk_write && request.pipe == device_link::EpCommande &&
         request.data.size() == 1 && request.data[0] == device_link::upload_marker_code;
}

// The stretch of an upload that its waits account for: from each upload marker
// to the request after it. Besides the wait it holds only the packing of the
// first chunk, well under a microsecond.
Clock::duration wait_windows(const std::vector<sim::Request>& requests) {
  Clock::duration total{};
  for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
    if (is_upload_marker(requests[i])) total += requests[i + 1].time - requests[i].time;
  }
  return total;
}

void upload_beyond_waits(benchmark::State& state, Upload upload, const char* device,
                         std::int32_t count) {
  const std::int32_t slot = device_link::open_port(device);
  sim::Instrument* instrument = sim::find_instrument(device);
  if (slot == 0 || instrument == nullptr) {
    state.SkipWithError("the simulated instrument did not open");
    return;
  }
  auto record = std::make_unique<DATA_GENERATEUR>();
  for (std::size_t i = 0; i < std::size(record->BufferOut); ++i) {
    record->BufferOut[i] = static_cast<std::int32_t>(i % 256);
  }

  Clock::duration beyond{};
  Clock::duration waits{};
  for (auto _ : state) {
    record->NbreData = count;
    instrument->clear_requests();
    const Clock::time_point start = Clock::now();
    upload(device_link::handle_from_slot(slot), 0, record.get());
    const Clock::duration elapsed = Clock::now() - start;
    const Clock::duration waited = wait_windows(instrument->requests());
    beyond += elapsed - waited;
    waits += waited;
    if (record->NbreData != 0) state.SkipWithError("the upload did not complete");
  }
  device_link::SetPortCloseGen(device_link::handle_from_slot(slot));

  using Micro = std::chrono::duration<double, std::micro>;
  using benchmark::Counter;
  state.counters["beyond_waits_us"] = Counter(Micro(beyond).count(), Counter::kAvgIterations);
  state.counters["waits_us"] = Counter(Micro(waits).count(), Counter::kAvgIterations);
  state.counters["beyond_share_pct"] = 100.0 * Micro(beyond).count() / Micro(waits).count();
}

// The peer: the protocol's waits alone, two for a full upload, one for a compact one.
void protocol_waits(benchmark::State& state) {
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      device_link::WaitTempo(device_link::upload_marker_wait_ms);
    }
  }
}

BENCHMARK(protocol_waits)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct UploadCase {
  const models::Model& model;
  Upload upload;
  const char* packets;
  const char* device;
};

// Each beside its peer: the full upload has two waits, the compact one one.
const UploadCase upload_cases[] = {
    {models::full, full_generator::LanceGenerateurGen, "512_byte_packets", "sim,speed=high,busy=0"},
    {models::full, full_generator::LanceGenerateurGen, "64_byte_packets", "sim,speed=full,busy=0"},
    {models::compact, compact_generator::LanceGenerateurGen, "512_byte_packets",
     "sim,speed=high,busy=0"},
    {models::compact, compact_generator::LanceGenerateurGen, "64_byte_packets",
     "sim,speed=full,busy=0"},
};

}  // namespace

int main(int argc, char** argv) {
  for (const UploadCase& c : upload_cases) {
    const std::string name = std::string(c.model.name) + "_" + std::to_string(c.model.max_samples) +
                             "_samples/" + c.packets;
    benchmark::RegisterBenchmark(name.c_str(), upload_beyond_waits, c.upload, c.device,
                                 c.model.max_samples)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
