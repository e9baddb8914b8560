// How a run ends when it cannot go on. Bad usage is found before anything is
// sent to the instrument; a failure is one that the library or the instrument
// reported, or output that could not be written. An interrupt stops the run
// once the command under way has finished.
#pragma once

#include <stdexcept>

namespace ondactl {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_capture_cut_short = 3;  // the commands were done
inline constexpr int exit_interrupted = 130;      // as a shell reports Ctrl-C

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ondactl
