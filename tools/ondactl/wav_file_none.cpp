// A build without libsndfile (the cross-builds) reads no WAV files.
#include "errors.h"
#include "wav_file.h"

namespace ondactl {

WavSamples read_wav_file(const std::string& path, std::size_t, std::optional<std::size_t>) {
  throw UsageError("WAV file '" + path + "': this build of ondactl reads no WAV files");
}

}  // namespace ondactl
