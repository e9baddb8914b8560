/*
 * One counter serves all tags, so repeated arguments still give distinct names.
 */
#include "sim_names.h"

std::string unique_sim_name(std::string_view tag, std::string_view options) {
  static int made = 0;
  return "sim,version=" + std::string(tag) + "-" + std::to_string(++made) + std::string(options);
}
