# Reads the facts of a model from models/MODEL.h, one `.field = value,` a line,
# into PREFIX_field in the caller's scope: strings without their quotes, an
# enumerator without its type (`compact` of `UploadSteps::compact`). The header is a configure dependency;
# a header without one of the facts that the build reads stops the configure.
function(ondaro_model_facts model prefix)
  set(header ${PROJECT_SOURCE_DIR}/models/${model}.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  set(fact_pattern "^ *\\.([a-z_0-9]+) = (.+),$")
  file(STRINGS ${header} lines REGEX "${fact_pattern}")
  if(NOT lines)
    message(FATAL_ERROR "${header} holds no `.field = value,` lines")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${fact_pattern}" matched "${line}")
    set(field ${CMAKE_MATCH_1})
    set(value "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" value "${value}")
    string(REGEX REPLACE "^[A-Za-z]+::" "" value "${value}")
    set(${prefix}_${field} "${value}" PARENT_SCOPE)
    list(APPEND fields ${field})
  endforeach()
  foreach(needed name library description file_version_major file_version_minor max_samples
                 bytes_per_sample upload_steps)
    if(NOT needed IN_LIST fields)
      message(FATAL_ERROR "${header} says no `.${needed} = ...,`")
    endif()
  endforeach()
endfunction()

# The models of models/all_models.h (`all{&full, &compact}`), in its order, into
# `out` in the caller's scope.
function(ondaro_models out)
  set(header ${PROJECT_SOURCE_DIR}/models/all_models.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)
  if(NOT text MATCHES "all\\{([^}]*)\\}")
    message(FATAL_ERROR "${header} lists no models as `all{&NAME, ...}`")
  endif()
  string(REGEX REPLACE "[& \n]" "" names "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" names "${names}")
  set(${out} ${names} PARENT_SCOPE)
endfunction()
