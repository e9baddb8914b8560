// Whether a person watches: what only a terminal shows (the boot's progress
// line) is left out of a file or a pipe.
#pragma once

namespace ondactl {

bool standard_error_is_terminal();

}  // namespace ondactl
