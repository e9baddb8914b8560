// Compiled with the include folders of the platform, which reaches the drivers
// only through the seam's handle table: the first include resolves there, the
// second must not.
#include "handle_table.h"

#include "driver_kinds.h"
