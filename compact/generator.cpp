// The compact generator's upload: not yet built; the export answers as for a link
// that moves nothing.
#include "ondaro.h"

extern "C" {

int32_t VB_DECL LanceGenerateur(int32_t, int32_t, DATA_GENERATEUR*) { return 0; }

int32_t VC_DECL _LanceGenerateur(int32_t, int32_t, DATA_GENERATEUR*) { return 0; }

}  // extern "C"
