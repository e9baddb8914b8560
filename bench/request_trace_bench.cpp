// What the debug channel costs when ONDARO_DEBUG is unset: one request (the
// pipe table, which the simulated instrument answers from memory) through the
// handle table, which tests the channel's level on every request, beside the
// same request answered with the table's lock taken and the driver called,
// nothing more (the table's own lookup of the entry is the rest of the
// difference), and the test of the level alone. Both requests on the same
// instrument in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver.h"
#include "driver_kinds.h"
#include "ezusb.h"
#include "handle_table.h"
#include "platform.h"
#include "request_trace.h"

namespace {

inline constexpr char instrument_name[] = "sim,version=request trace bench";

bool debug_channel_set(benchmark::State& state) {
  if (std::getenv("ONDARO_DEBUG") == nullptr) return false;
  state.SkipWithError("ONDARO_DEBUG is set: this measures the channel unset");
  return true;
}

void through_the_table(benchmark::State& state) {
  if (debug_channel_set(state)) return;
  const std::uint32_t entry = drivers::open_entry(std::string("\\\\.\\") + instrument_name);
  if (entry == 0) {
    state.SkipWithError("the simulated instrument did not open");
    return;
  }
  std::uint8_t table[ezusb::interface_information_size] = {};
  std::uint32_t returned = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(drivers::entry_request(entry, ezusb::request_pipe_information, nullptr,
                                                    0, table, sizeof table, &returned));
  }
  drivers::close_entry(entry);
}

void without_the_channel(benchmark::State& state) {
  if (debug_channel_set(state)) return;
  drivers::OpenedDriver opened = drivers::open_device(instrument_name);
  if (opened.driver == nullptr) {
    state.SkipWithError("the simulated instrument did not open");
    return;
  }
  std::uint8_t table[ezusb::interface_information_size] = {};
  bool done = false;
  for (auto _ : state) {
    platform::lock(platform::ProcessLock::drivers);
    benchmark::DoNotOptimize(drivers::answer_request(
        *opened.driver, ezusb::request_pipe_information, nullptr, 0, table, sizeof table, done));
    platform::unlock(platform::ProcessLock::drivers);
  }
  drivers::close_device(opened);
}

void level_test_alone(benchmark::State& state) {
  if (debug_channel_set(state)) return;
  for (auto _ : state) {
    platform::lock(platform::ProcessLock::drivers);
    benchmark::DoNotOptimize(drivers::request_trace_level());
    platform::unlock(platform::ProcessLock::drivers);
  }
}

void lock_alone(benchmark::State& state) {
  for (auto _ : state) {
    platform::lock(platform::ProcessLock::drivers);
    platform::unlock(platform::ProcessLock::drivers);
  }
}

BENCHMARK(through_the_table);
BENCHMARK(without_the_channel);
BENCHMARK(level_test_alone);
BENCHMARK(lock_alone);

}  // namespace

BENCHMARK_MAIN();
