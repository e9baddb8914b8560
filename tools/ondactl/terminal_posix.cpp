/*
 * Asks isatty whether the standard error descriptor is a terminal.
 */
#include <unistd.h>

#include "terminal.h"

namespace ondactl {

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace ondactl
