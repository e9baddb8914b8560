// Samples from a WAV file (PCM of 8, 16, 24 or 32 bits, or floating point), one
// channel of it, at unit scale: the file's full scale is -1..1, each PCM value
// divided by 2 to the power of its bits less one, as libsndfile reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ondactl {

struct WavSamples {
  std::vector<double> samples;
  std::string format;  // "16-bit PCM, 2 channels, 44100 Hz"
};

// Reads channel `channel` (from 1) of the WAV file at `path`; a file of one
// channel needs none. Throws UsageError naming the file when it cannot be
// read, holds several channels and none is chosen, lacks the chosen one, holds
// no samples or more than `max_samples`.
WavSamples read_wav_file(const std::string& path, std::size_t max_samples,
                         std::optional<std::size_t> channel);

}  // namespace ondactl
