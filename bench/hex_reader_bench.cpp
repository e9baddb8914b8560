// The HEX reader beside objcopy and srec_cat, in the same run, on the files
// srec_cat writes (so the input is not ours): a 64 KiB image and a file of one
// record, each in 16-, 32- and 121-byte records. Each iteration reads the small
// file, then the large one:
//   small_us, large_us      the time of each read (a whole process for a tool)
//   marginal_us             large_us - small_us: what 64 KiB more costs, start-up
//                           left out
//   marginal_ns_per_byte    marginal_us per byte of the image
// The reader runs in this process (fopen, LoadHexFileGen, fclose) and, for the
// whole-process comparison, as a process of its own: this program started
// again with --load-hex FILE. Real time throughout: the tools run in children.
// Run with --benchmark_repetitions=N for the min, median and max of each figure.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hex_reader.h"
#include "min_max.h"

extern char** environ;

namespace {

using device_link::imageHEX;
using device_link::LoadHexFileGen;
using device_link::segHEX;
using Clock = std::chrono::steady_clock;

inline constexpr const char* load_hex_option = "--load-hex";
inline constexpr int record_lengths[] = {16, 32, 121};

// True when the program ran and exited with 0.
bool run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bytes stored from the file, or -1.
std::int32_t load_hex(const std::string& path) {
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return -1;
  segHEX.pImage = imageHEX.data();
  const std::int32_t stored = LoadHexFileGen(stream, &segHEX);
  std::fclose(stream);
  return stored;
}

struct HexFile {
  std::string path;
  std::int32_t data_bytes;
};

// For each record length: the image and the one-record file, as srec_cat writes them.
struct Inputs {
  std::string directory;
  std::string output;                              // where the tools write their binary
  std::vector<std::pair<HexFile, HexFile>> files;  // small, large; as record_lengths
  std::vector<std::string> made;                   // every file, to remove
  bool ready = false;

  Inputs() {
    char pattern[] = "/tmp/ondaro-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory = pattern;
    output = directory + "/out.bin";
    made.push_back(output);
    std::string image(device_link::image_size, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + i / 251);
    for (const int length : record_lengths) {
      const std::string tag = directory + "/" + std::to_string(length);
      const HexFile small{tag + "-small.hex", length};
      const HexFile large{tag + "-large.hex", static_cast<std::int32_t>(image.size())};
      for (const HexFile& file : {small, large}) {
        const std::string binary = file.path + ".bin";
        made.insert(made.end(), {binary, file.path});
        std::ofstream(binary, std::ios::binary) << image.substr(0, file.data_bytes);
        if (!run({"srec_cat", binary, "-binary", "-o", file.path, "-intel",
                  "-obs=" + std::to_string(length)}) ||
            load_hex(file.path) != file.data_bytes) {
          return;
        }
      }
      files.emplace_back(small, large);
    }
    ready = true;
  }

  ~Inputs() {
    for (const std::string& path : made) unlink(path.c_str());
    rmdir(directory.c_str());
  }
};

const Inputs& inputs() {
  static const Inputs made;
  return made;
}

using Reader = bool (*)(const HexFile& file);

bool in_process(const HexFile& file) { return load_hex(file.path) == file.data_bytes; }

bool as_process(const HexFile& file) { return run({"/proc/self/exe", load_hex_option, file.path}); }

bool objcopy(const HexFile& file) {
  return run({"objcopy", "-I", "ihex", "-O", "binary", file.path, inputs().output});
}

bool srec_cat(const HexFile& file) {
  return run({"srec_cat", file.path, "-intel", "-o", inputs().output, "-binary"});
}

void small_then_large(benchmark::State& state, Reader read, std::size_t length_index) {
  const Inputs& in = inputs();
  if (!in.ready) return state.SkipWithError("srec_cat could not make the inputs");
  const auto& [small, large] = in.files[length_index];
  Clock::duration small_total{};
  Clock::duration large_total{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool small_read = read(small);
    const auto middle = Clock::now();
    const bool large_read = read(large);
    small_total += middle - start;
    large_total += Clock::now() - middle;
    if (!small_read || !large_read) return state.SkipWithError("a read failed");
  }
  using Micro = std::chrono::duration<double, std::micro>;
  using benchmark::Counter;
  const double small_us = Micro(small_total).count();
  const double large_us = Micro(large_total).count();
  state.counters["small_us"] = Counter(small_us, Counter::kAvgIterations);
  state.counters["large_us"] = Counter(large_us, Counter::kAvgIterations);
  state.counters["marginal_us"] = Counter(large_us - small_us, Counter::kAvgIterations);
  state.counters["marginal_ns_per_byte"] =
      Counter(1000.0 * (large_us - small_us) / (large.data_bytes - small.data_bytes),
              Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], load_hex_option) == 0) {
    return load_hex(argv[2]) >= 0 ? 0 : 1;
  }
  const std::pair<const char*, Reader> readers[] = {{"LoadHexFileGen_in_process", in_process},
                                                    {"LoadHexFileGen_process", as_process},
                                                    {"objcopy", objcopy},
                                                    {"srec_cat", srec_cat}};
  for (std::size_t length = 0; length < std::size(record_lengths); ++length) {
    for (const auto& [name, reader] : readers) {
      const std::string title =
          std::string(name) + "/" + std::to_string(record_lengths[length]) + "_byte_records";
      with_min_max(benchmark::RegisterBenchmark(title.c_str(), small_then_large, reader, length)
                       ->UseRealTime()
                       ->Unit(benchmark::kMicrosecond));
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
