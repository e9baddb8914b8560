// A full upload of each DLL under Wine against the protocol's own waits: the
// largest waveform of the model to the DLL's own simulated instrument, whose
// requests are answered in the process, so that the upload is its waits (the
// 100 ms after each upload marker: two in a full upload, one in a compact one)
// and the library's and instrument's own work. Beside it, in the same run, a
// 100 ms wait counted on GetTickCount, the counter the DLLs used before:
//   upload_ms          each upload's time, over --rounds=N uploads (20)
//   waits_ms           the protocol's waits in one upload
//   past_waits_pct     the median upload past its waits; the goal is at most 1
//   tick_count_wait_ms the median of the peer's 100 ms waits
// Exits 1 when a DLL misses the goal.
#include <windows.h>

#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "all_models.h"
#include "export_address.h"
#include "library_exports.h"
#include "protocol_facts.h"

namespace {

inline constexpr double goal_pct = 1.0;

// The upload markers of a model's upload: the full model's start sends a second.
int markers_of(const models::Model& model) {
  return std::string_view(model.name) == "full" ? 2 : 1;
}

double now_ms() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Spread {
  double min;
  double median;
  double max;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

// The busy-wait of the DLLs on GetTickCount: from the counter's next step.
double tick_count_wait_ms(DWORD ms) {
  const double start = now_ms();
  const DWORD first = GetTickCount();
  DWORD from = first;
  while (from == first) from = GetTickCount();
  while (GetTickCount() - from < ms) {
  }
  return now_ms() - start;
}

// The model's uploads through its DLL, in ms; empty when the DLL or its
// simulated instrument cannot be used.
std::vector<double> upload_times(const models::Model& model, int rounds) {
  const std::string file = std::string(model.library) + ".dll";
  HMODULE module = LoadLibraryA(file.c_str());
  if (module == nullptr) return {};
  LibraryExports dll;
  std::vector<double> times;
  if (dll.find_all([module](const char* name) {
        return wine_tests::export_of<void (*)()>(module, name);
      }) == nullptr) {
    BSTR name = SysAllocStringByteLen("sim", 3);
    const std::int32_t handle = dll.SetPortOpen(name);
    SysFreeString(name);
    auto record = std::make_unique<DATA_GENERATEUR>();
    for (int round = 0; handle != 0 && round < rounds; ++round) {
      std::memset(record.get(), 0, sizeof *record);
      record->NbreData = model.max_samples;
      record->Reload = 1000;
      for (std::int32_t i = 0; i < record->NbreData; ++i) record->BufferOut[i] = i % 251;
      const double start = now_ms();
      const std::int32_t result = dll.LanceGenerateur(handle, 0, record.get());
      times.push_back(now_ms() - start);
      if (result != 0 || record->NbreData != 0) {
        times.clear();
        break;
      }
    }
    if (handle != 0) dll.SetPortClose(handle);
  }
  FreeLibrary(module);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  const DWORD wait_ms = protocol::facts.upload_marker_wait_ms;
  int status = 0;
  for (const models::Model* model : models::all) {
    const std::vector<double> times = upload_times(*model, rounds);
    if (times.empty()) {
      std::printf("%s.dll: no upload to its simulated instrument\n", model->library);
      status = 1;
      continue;
    }
    const Spread upload = spread_of(times);
    const double waits = static_cast<double>(markers_of(*model) * wait_ms);
    const double past = 100.0 * (upload.median - waits) / waits;
    std::printf(
        "%s.dll: upload of %d samples: upload_ms median %.2f (min %.2f, max %.2f) over %d, "
        "waits_ms %.0f, past_waits_pct %.2f (goal: at most %.0f)\n",
        model->library, model->max_samples, upload.median, upload.min, upload.max, rounds, waits,
        past, goal_pct);
    if (past > goal_pct) status = 1;
  }
  std::vector<double> peer;
  for (int round = 0; round < rounds; ++round) peer.push_back(tick_count_wait_ms(wait_ms));
  const Spread waited = spread_of(peer);
  std::printf(
      "peer: a %lu ms wait on GetTickCount: tick_count_wait_ms median %.2f (min %.2f, "
      "max %.2f)\n",
      static_cast<unsigned long>(wait_ms), waited.median, waited.min, waited.max);
  return status;
}
