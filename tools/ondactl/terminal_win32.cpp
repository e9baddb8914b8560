/*
 * Asks the C runtime's _isatty about stderr; any nonzero answer means yes.
 */
#include <io.h>

#include <cstdio>

#include "terminal.h"

namespace ondactl {

bool standard_error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace ondactl
