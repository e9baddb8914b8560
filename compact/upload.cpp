#include "upload.h"

#include "compact.h"
namespace compact_generator {

std::int32_t LanceGenerateurGen(Handle handle, std::uint8_t Loop, DATA_GENERATEUR* Generateur) {
  return upload<models::compact>(handle, Loop, Generateur);
}

}  // namespace compact_generator
