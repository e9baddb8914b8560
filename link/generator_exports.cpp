// Exports of the upload, compiled once into each library: the folder of the
// library's model puts its library_upload.h on the include path. The outcome
// shows in the caller's NbreData, so they answer 0 whatever the upload gives.
#include <cstddef>
#include <type_traits>

#include "all_models.h"
#include "library_upload.h"
#include "link_state.h"
#include "ondaro.h"

static_assert(std::extent_v<decltype(DATA_GENERATEUR::BufferOut)> ==
                  static_cast<std::size_t>(models::largest_max_samples),
              "BufferOut holds the samples of the largest model, and no more");

extern "C" {

int32_t VB_DECL LanceGenerateur(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  return device_link::holding(device_link::ProcessLock::link, [&] {
    library_upload::LanceGenerateurGen(device_link::handle_from_slot(hHandle),
                                       static_cast<uint8_t>(Loop), Generateur);
    return 0;
  });
}

int32_t VC_DECL _LanceGenerateur(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  return device_link::holding(device_link::ProcessLock::link, [&] {
    library_upload::LanceGenerateurGen(device_link::handle_from_slot(hHandle),
                                       static_cast<uint8_t>(Loop), Generateur);
    return 0;
  });
}

}  // extern "C"
