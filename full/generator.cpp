// The exports of the upload: the outcome shows in the caller's NbreData, so
// they answer 0 whatever the upload gives.
#include "link_state.h"
#include "ondaro.h"
#include "upload.h"

extern "C" {

int32_t VB_DECL LanceGenerateur(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  full_generator::LanceGenerateurGen(device_link::handle_from_slot(hHandle),
                                     static_cast<uint8_t>(Loop), Generateur);
  return 0;
}

int32_t VC_DECL _LanceGenerateur(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  full_generator::LanceGenerateurGen(device_link::handle_from_slot(hHandle),
                                     static_cast<uint8_t>(Loop), Generateur);
  return 0;
}

}  // extern "C"
