// The upload that the library built from this folder exports as
// LanceGenerateur (link/generator_exports.cpp).
#pragma once

#include "upload.h"

namespace library_upload {

using compact_generator::LanceGenerateurGen;

}  // namespace library_upload
