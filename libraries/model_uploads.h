// Each model's upload, by the steps its facts name (`upload_steps`): the road
// from a library's LanceGenerateur to full/ or compact/.
#pragma once

#include <cstdint>

#include "../compact/upload.h"
#include "../full/upload.h"
#include "model.h"
#include "ondaro.h"

namespace model_uploads {

template <const models::Model& model>
std::int32_t upload(device_link::Handle handle, std::uint8_t loop, DATA_GENERATEUR* record) {
  if constexpr (model.upload_steps == models::UploadSteps::full) {
    return full_generator::upload<model>(handle, loop, record);
  } else {
    static_assert(model.upload_steps == models::UploadSteps::compact);
    return compact_generator::upload<model>(handle, loop, record);
  }
}

}  // namespace model_uploads
