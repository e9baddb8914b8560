/*
 * Derives a link's message limit from its model's sample capacity.
 */
#include "transport.h"

#include "models.h"

namespace server {

std::size_t largest_message(const std::string& model) {
  return ondactl::model_named(model).max_samples * 32 + 65536;
}

}  // namespace server
