// LoadHexFileGen parsing a 64 KiB image written as 16-byte Intel HEX records
// (about 180 KB of text), against srec_cat converting the same file to binary
// in the same run. srec_cat makes the HEX text too, so the input is not ours.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hex_reader.h"

extern char** environ;

namespace {

using device_link::imageHEX;
using device_link::LoadHexFileGen;
using device_link::segHEX;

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

// The image as srec_cat writes it in 16-byte records, and a one-record file
// that shows what starting srec_cat costs.
struct Inputs {
  std::string directory;
  std::string hex_path;
  std::string hex_text;
  std::string tiny_hex_path;
  bool ready = false;

  Inputs() {
    char pattern[] = "/tmp/ondaro-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory = pattern;
    const std::string binary_path = directory + "/image.bin";
    hex_path = directory + "/image.hex";
    tiny_hex_path = directory + "/tiny.hex";
    std::string image(device_link::image_size, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + i / 251);
    std::ofstream(binary_path, std::ios::binary) << image;
    std::ofstream(tiny_hex_path, std::ios::binary) << ":0100000055AA\n:00000001FF\n";
    if (!run({"srec_cat", binary_path, "-binary", "-o", hex_path, "-intel", "-obs=16"})) return;
    std::ostringstream text;
    text << std::ifstream(hex_path, std::ios::binary).rdbuf();
    hex_text = text.str();
    ready = !hex_text.empty();
  }

  ~Inputs() {
    for (const char* name : {"/image.bin", "/image.hex", "/tiny.hex", "/out.bin"}) {
      unlink((directory + name).c_str());
    }
    rmdir(directory.c_str());
  }
};

const Inputs& inputs() {
  static const Inputs made;
  return made;
}

void parse(benchmark::State& state, std::FILE* stream) {
  segHEX.pImage = imageHEX.data();
  const std::int32_t stored = LoadHexFileGen(stream, &segHEX);
  std::fclose(stream);
  if (stored != static_cast<std::int32_t>(device_link::image_size)) {
    state.SkipWithError("the reader did not store the whole image");
  }
}

void LoadHexFileGenFromMemory(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ready) return state.SkipWithError("srec_cat could not make the input");
  std::string text = in.hex_text;
  for (auto _ : state) parse(state, fmemopen(text.data(), text.size(), "rb"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void LoadHexFileGenFromFile(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ready) return state.SkipWithError("srec_cat could not make the input");
  for (auto _ : state) parse(state, std::fopen(in.hex_path.c_str(), "rb"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.hex_text.size()));
}

void convert_with_srec_cat(benchmark::State& state, const std::string& hex_path) {
  const std::string out = inputs().directory + "/out.bin";
  for (auto _ : state) {
    if (!run({"srec_cat", hex_path, "-intel", "-o", out, "-binary"})) {
      return state.SkipWithError("srec_cat failed");
    }
  }
}

void SrecCatToBinary(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ready) return state.SkipWithError("srec_cat could not make the input");
  convert_with_srec_cat(state, in.hex_path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.hex_text.size()));
}

void SrecCatOneRecord(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.ready) return state.SkipWithError("srec_cat could not make the input");
  convert_with_srec_cat(state, in.tiny_hex_path);
}

// Real time throughout: srec_cat's work is done in a child process.
BENCHMARK(LoadHexFileGenFromMemory)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadHexFileGenFromFile)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SrecCatToBinary)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SrecCatOneRecord)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
