// The simulated instrument's cost per request over runs of 10^3 to 10^6
// requests, each run on a new instrument, as an application uses it (no
// history); the peer in the same run is an instrument that keeps its history,
// as the tests ask. The requests are those of a full upload at 512-byte
// packets: a data chunk, then a status query and its reply.
//   ns_per_request   the time of the run's requests over their number
// Run with --benchmark_repetitions=N for the min, median and max.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "instrument.h"
#include "min_max.h"
#include "protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

void requests_of_an_upload(benchmark::State& state, bool keep_history) {
  const std::int64_t count = state.range(0);
  std::array<std::uint8_t, 512> chunk{};
  std::array<std::uint8_t, 64> query{device_link::status_query_code};
  std::array<std::uint8_t, 64> reply{};
  Clock::duration total{};
  for (auto _ : state) {
    sim::Instrument instrument(sim::Options{});
    instrument.keep_history(keep_history);
    const Clock::time_point start = Clock::now();
    for (std::int64_t i = 0; i < count; ++i) {
      switch (i % 3) {
        case 0:
          instrument.bulk_write(device_link::EpGenerateur, chunk);
          break;
        case 1:
          instrument.bulk_write(device_link::EpCommande, query);
          break;
        default:
          benchmark::DoNotOptimize(instrument.bulk_read(device_link::EpReponse, reply));
          break;
      }
    }
    const Clock::duration elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    total += elapsed;
  }
  state.counters["ns_per_request"] =
      std::chrono::duration<double, std::nano>(total).count() /
      (static_cast<double>(count) * static_cast<double>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, keep_history] :
       {std::pair{"no_history", false}, std::pair{"history_kept", true}}) {
    with_min_max(benchmark::RegisterBenchmark(name, requests_of_an_upload, keep_history)
                     ->RangeMultiplier(10)
                     ->Range(1'000, 1'000'000)
                     ->UseManualTime()
                     ->Unit(benchmark::kMillisecond));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
