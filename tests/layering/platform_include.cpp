// Compiled with the include folders of a layer that must not see platform/:
// the first include resolves there, the second must not.
#include "platform.h"
#include "posix/posix.h"
