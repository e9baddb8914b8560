// What a capture costs: a status query and its reply (a SendPipe/GetPipe pair)
// on the in-process simulated instrument, captured and, as its peer in the same
// run, uncaptured. The capture writes each request's two records in one
// write(2), so its floor is two writes of that size: `write_floor` makes just
// those, into a file of the same folder. Each run writes a fresh file in the
// working folder, by a short relative name (a device name holds at most 51
// bytes, which a long temporary folder would pass), and removes it at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "instrument.h"
#include "ondaro.h"
#include "port.h"
#include "protocol.h"
#include "registry.h"

namespace {

// The simulated instrument keeps the requests that tests look at; clearing them
// now and then keeps its memory out of the figure, the same for both peers.
inline constexpr std::int64_t pairs_between_clears = 1024;

void query_pairs(benchmark::State& state, const std::string& name) {
  const std::int32_t handle = device_link::open_port(name.c_str());
  sim::Instrument* instrument = sim::find_instrument(name);
  if (handle == 0 || instrument == nullptr) {
    state.SkipWithError("the simulated instrument did not open");
    return;
  }
  std::uint8_t packet[device_link::query_packet_size] = {};
  std::int64_t pairs = 0;
  for (auto _ : state) {
    packet[0] = device_link::status_query_code;
    benchmark::DoNotOptimize(SendPipe(handle, packet, sizeof packet, device_link::EpCommande));
    benchmark::DoNotOptimize(GetPipe(handle, packet, sizeof packet, device_link::EpReponse));
    if (++pairs % pairs_between_clears == 0) instrument->clear_requests();
  }
  SetPortClose(handle);
  state.SetItemsProcessed(state.iterations());
}

// A name per run: a capture file is never written twice.
std::filesystem::path fresh_path() {
  static int run = 0;
  return "capture-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++run) + ".pcap";
}

void uncaptured(benchmark::State& state) { query_pairs(state, "sim,busy=0"); }

void captured(benchmark::State& state) {
  const auto path = fresh_path();
  query_pairs(state, "sim,busy=0,capture=" + path.string());
  std::filesystem::remove(path);
}

// Each request of the pair is a submission and a completion record (16 + 64
// bytes each), one of the two with the 64-byte packet.
void write_floor(benchmark::State& state) {
  constexpr std::size_t request_bytes = 2 * (16 + 64) + device_link::query_packet_size;
  const auto path = fresh_path();
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (file < 0) {
    state.SkipWithError("no file to write");
    return;
  }
  std::uint8_t bytes[request_bytes] = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(file, bytes, sizeof bytes));
    benchmark::DoNotOptimize(::write(file, bytes, sizeof bytes));
  }
  ::close(file);
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations());
}

// Seven repetitions of each, reported as min, median and max.
void repeated(benchmark::internal::Benchmark* benchmark) {
  benchmark->Repetitions(7)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return std::ranges::min(v); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return std::ranges::max(v); });
}

BENCHMARK(uncaptured)->Apply(repeated);
BENCHMARK(captured)->Apply(repeated);
BENCHMARK(write_floor)->Apply(repeated);

}  // namespace

BENCHMARK_MAIN();
