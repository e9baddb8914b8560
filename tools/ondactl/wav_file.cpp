/*
 * Loads a whole WAV file through libsndfile and keeps one channel of it as doubles. The header
 * that sf_open fills in is checked first for encoding, channel choice and length, so a refused
 * file costs no sample buffer. Only then are the interleaved frames read in one call and the
 * chosen channel copied out. Each refusal is a UsageError, and the handle closes itself on the way
 * out.
 */
#include "wav_file.h"

#include <cstdint>
#include <memory>

#include <sndfile.h>

#include "errors.h"
#include "report.h"

namespace ondactl {
namespace {

struct CloseFile {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

std::string format_of(const SF_INFO& info) {
  std::string encoding;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
      encoding = "8-bit PCM";
      break;
    case SF_FORMAT_PCM_16:
      encoding = "16-bit PCM";
      break;
    case SF_FORMAT_PCM_24:
      encoding = "24-bit PCM";
      break;
    case SF_FORMAT_PCM_32:
      encoding = "32-bit PCM";
      break;
    case SF_FORMAT_FLOAT:
      encoding = "32-bit float";
      break;
    case SF_FORMAT_DOUBLE:
      encoding = "64-bit float";
      break;
    default:
      encoding = "";
  }
  return encoding + ", " + count_of(static_cast<std::size_t>(info.channels), "channel") + ", " +
         std::to_string(info.samplerate) + " Hz";
}

}  // namespace

WavSamples read_wav_file(const std::string& path, std::size_t max_samples,
                         std::optional<std::size_t> channel) {
  const std::string source = "WAV file '" + path + "'";
  SF_INFO info{};
  const std::unique_ptr<SNDFILE, CloseFile> file(sf_open(path.c_str(), SFM_READ, &info));
  // A failed open leaves no handle, so the null argument asks libsndfile for the error of that
  // open.
  if (!file) throw UsageError("cannot read " + source + ": " + sf_strerror(nullptr));
  const std::string format = format_of(info);
  const auto major = info.format & SF_FORMAT_SUBMASK;
  // Compressed encodings such as A-law or ADPCM end here, although libsndfile could decode them.
  if (major != SF_FORMAT_PCM_U8 && major != SF_FORMAT_PCM_S8 && major != SF_FORMAT_PCM_16 &&
      major != SF_FORMAT_PCM_24 && major != SF_FORMAT_PCM_32 && major != SF_FORMAT_FLOAT &&
      major != SF_FORMAT_DOUBLE) {
    throw UsageError(source + " holds neither PCM nor floating-point samples");
  }
  const auto channels = static_cast<std::size_t>(info.channels);
  if (!channel && channels > 1) {
    throw UsageError(source + " holds " + std::to_string(channels) +
                     " channels; pass --channel N (1.." + std::to_string(channels) +
                     ") to play one");
  }
  const std::size_t chosen = channel.value_or(1);
  if (chosen > channels) {
    throw UsageError(source + ": no channel " + std::to_string(chosen) + ", the file holds " +
                     count_of(channels, "channel"));
  }
  // Ruling out zero and negative counts first keeps the unsigned casts below from making huge
  // sizes of them.
  if (info.frames <= 0) throw UsageError(source + " holds no samples");
  if (static_cast<std::uint64_t>(info.frames) > max_samples) {
    throw UsageError(source + " holds " + std::to_string(info.frames) + " samples, more than the " +
                     std::to_string(max_samples) + " that the model uploads");
  }
  // A frame is one sample of each channel: 1000 stereo frames need 2000 doubles.
  std::vector<double> frames(static_cast<std::size_t>(info.frames) * channels);
  if (sf_readf_double(file.get(), frames.data(), info.frames) != info.frames) {
    throw UsageError("cannot read " + source + ": " + sf_strerror(file.get()));
  }
  WavSamples read{std::vector<double>(static_cast<std::size_t>(info.frames)), format};
  for (std::size_t i = 0; i < read.samples.size(); ++i) {
    // Channels count from 1: for channel 2 of 2, frame 3 is at 3 * 2 + 2 - 1 = 7.
    read.samples[i] = frames[i * channels + chosen - 1];
  }
  return read;
}

}  // namespace ondactl
