// LanceGenerateur, compiled once into each model's library: ONDARO_LIBRARY_MODEL
// (cmake/model_library.cmake) names the library's model, whose upload
// model_uploads.h picks. The outcome shows in the caller's NbreData, so the
// exports answer 0 whatever the upload gives.
#include <cstddef>
#include <type_traits>

#include "all_models.h"
#include "link_state.h"
#include "model_uploads.h"
#include "ondaro.h"

static_assert(std::extent_v<decltype(DATA_GENERATEUR::BufferOut)> ==
                  static_cast<std::size_t>(models::largest_max_samples),
              "BufferOut holds the samples of the largest model, and no more");

namespace {

int32_t lance_generateur(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  return device_link::holding(device_link::ProcessLock::link, [&] {
    model_uploads::upload<models::ONDARO_LIBRARY_MODEL>(device_link::handle_from_slot(hHandle),
                                                        static_cast<uint8_t>(Loop), Generateur);
    return 0;
  });
}

}  // namespace

extern "C" {

int32_t VB_DECL LanceGenerateur(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  return lance_generateur(hHandle, Loop, Generateur);
}

int32_t VC_DECL _LanceGenerateur(int32_t hHandle, int32_t Loop, DATA_GENERATEUR* Generateur) {
  return lance_generateur(hHandle, Loop, Generateur);
}

}  // extern "C"
