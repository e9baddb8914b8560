# The shared library of a model, from the model's facts (models/MODEL.h):
# libraries/generator_exports.cpp over the upload whose steps the facts name
# (`upload_steps`: the OBJECT library ondaro_STEPS_upload of full/ or compact/),
# built in the folder MODEL/ of the build tree. The library is named as the
# facts say, versioned by their file version, and exports the names of
# cmake/exports.txt and nothing else.
include(model_facts)

set(ONDARO_EXPORTS_FILE ${CMAKE_CURRENT_LIST_DIR}/exports.txt)
set(ONDARO_VERSION_INFO_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_info.rc.in)

# Writes `content` to `file` only when it differs, so that a reconfigure does
# not relink.
function(ondaro_write_if_changed file content)
  file(WRITE ${file}.new "${content}")
  configure_file(${file}.new ${file} COPYONLY)
  file(REMOVE ${file}.new)
endfunction()

# The exports of cmake/exports.txt, as `name:ordinal:flavour:line` in `out`:
# each name without its @N, its ordinal (file order), `visual_basic` (a name
# with @N) or `c`, and the line as written. The interface's exports come first; those after them, whose names
# start with `ondaro_`, are extensions: `out_extensions` holds how many.
function(ondaro_read_exports out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ONDARO_EXPORTS_FILE})
  file(STRINGS ${ONDARO_EXPORTS_FILE} lines REGEX "^[^#]")
  set(exports "")
  set(ordinal 0)
  set(extensions 0)
  foreach(line IN LISTS lines)
    math(EXPR ordinal "${ordinal} + 1")
    string(REGEX REPLACE "@[0-9]+$" "" name "${line}")
    if(name STREQUAL line)
      set(flavour c)
    else()
      set(flavour visual_basic)
    endif()
    if(name MATCHES "^ondaro_")
      math(EXPR extensions "${extensions} + 1")
    elseif(extensions GREATER 0)
      message(FATAL_ERROR "cmake/exports.txt: ${name} follows an extension export: the "
                          "interface's exports come first, extensions (ondaro_*) after them")
    endif()
    list(APPEND exports "${name}:${ordinal}:${flavour}:${line}")
  endforeach()
  set(${out} "${exports}" PARENT_SCOPE)
  set(${out}_extensions ${extensions} PARENT_SCOPE)
endfunction()

# export_list.h in the build folder, the one list of the exports for C++ code:
# ONDARO_INTERFACE_EXPORTS(X) and ONDARO_EXTENSION_EXPORTS(X) call
# X(name, ordinal, flavour) for each. Target ondaro_export_list gives its folder.
function(ondaro_write_export_header)
  ondaro_read_exports(exports)
  set(header "// The libraries' exports, generated from cmake/exports.txt; do not edit.\n")
  string(APPEND header "// X(name, ordinal, flavour): flavour is visual_basic (standard call) or c.\n")
  string(APPEND header "#pragma once\n\n// clang-format off\n")
  set(interface "#define ONDARO_INTERFACE_EXPORTS(X)")
  set(extension "#define ONDARO_EXTENSION_EXPORTS(X)")
  foreach(export IN LISTS exports)
    string(REPLACE ":" ";" fields "${export}")
    list(GET fields 0 name)
    list(GET fields 1 ordinal)
    list(GET fields 2 flavour)
    if(name MATCHES "^ondaro_")
      string(APPEND extension " \\\n  X(${name}, ${ordinal}, ${flavour})")
    else()
      string(APPEND interface " \\\n  X(${name}, ${ordinal}, ${flavour})")
    endif()
  endforeach()
  string(APPEND header "${interface}\n\n${extension}\n\n")
  string(APPEND header "#define ONDARO_ALL_EXPORTS(X) ONDARO_INTERFACE_EXPORTS(X) ONDARO_EXTENSION_EXPORTS(X)\n")
  string(APPEND header "// clang-format on\n")
  set(folder ${PROJECT_BINARY_DIR}/export_list)
  file(MAKE_DIRECTORY ${folder})
  ondaro_write_if_changed(${folder}/export_list.h "${header}")
  add_library(ondaro_export_list INTERFACE)
  target_include_directories(ondaro_export_list INTERFACE ${folder})
endfunction()
ondaro_write_export_header()

# The export lists of `library` in the build folder `dir`: LIBRARY.map, the Linux
# version script, and LIBRARY.def, the Windows list with ordinals in file order.
# 64-bit Windows has one calling convention, whose names carry no @N.
function(ondaro_write_export_lists library dir)
  ondaro_read_exports(exports)
  set(map "{\n  global:\n")
  set(def "; The exports of ${library}.dll, made from cmake/exports.txt. Visual Basic\n")
  string(APPEND def "; names: standard call, exported without their @N suffix (the link strips\n")
  string(APPEND def "; it). C names: C convention.\nLIBRARY ${library}.dll\nEXPORTS\n")
  foreach(export IN LISTS exports)
    string(REPLACE ":" ";" fields "${export}")
    list(GET fields 0 name)
    list(GET fields 1 ordinal)
    list(GET fields 3 line)
    string(APPEND map "    ${name};\n")
    if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
      string(APPEND def "  ${name} @${ordinal}\n")
    else()
      string(APPEND def "  ${line} @${ordinal}\n")
    endif()
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  ondaro_write_if_changed(${dir}/${library}.map "${map}")
  ondaro_write_if_changed(${dir}/${library}.def "${def}")
endfunction()

function(ondaro_model_library model)
  ondaro_model_facts(${model} facts)
  set(library ${facts_library})
  set(dir ${PROJECT_BINARY_DIR}/${model})
  add_library(${library} SHARED ${PROJECT_SOURCE_DIR}/libraries/generator_exports.cpp)
  target_compile_definitions(${library} PRIVATE ONDARO_LIBRARY_MODEL=${model})
  target_include_directories(${library} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_link_libraries(${library} PRIVATE ondaro_${facts_upload_steps}_upload ondaro_models)
  ondaro_use_device_link(${library})
  set_target_properties(${library} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dir}
    RUNTIME_OUTPUT_DIRECTORY ${dir} ARCHIVE_OUTPUT_DIRECTORY ${dir})
  # No build RUNPATH: CMake's, for a library it installs, ends with an empty
  # entry, which the loader takes for the working folder. Where libusb is not
  # in the system's folders (a cross-build's target root) the tests name it.
  set_target_properties(${library} PROPERTIES
    VERSION ${facts_file_version_major}.${facts_file_version_minor}.0
    SOVERSION ${facts_file_version_major}
    SKIP_BUILD_RPATH ON)
  add_library(ondaro::${library} ALIAS ${library})
  set_target_properties(${library} PROPERTIES ONDARO_MODEL ${model})

  ondaro_write_export_lists(${library} ${dir})
  set(map ${dir}/${library}.map)
  set(def ${dir}/${library}.def)
  set_target_properties(${library} PROPERTIES ONDARO_DEF_FILE ${def})
  if(NOT WIN32)
    target_link_options(${library} PRIVATE "LINKER:--version-script=${map}" "LINKER:--no-undefined")
    set_property(TARGET ${library} APPEND PROPERTY LINK_DEPENDS ${map})
    return()
  endif()

  # On Windows: the .def among the sources (the Visual Basic names lose their
  # @N suffix in the export table), the version resource, and the plain DLL
  # name. The import library comes from dlltool, which keeps the @N on the
  # symbols a C caller of the standard-call names links against.
  set(rc ${dir}/${library}.rc)
  configure_file(${ONDARO_VERSION_INFO_TEMPLATE} ${rc} @ONLY)
  target_sources(${library} PRIVATE ${def} ${rc})
  set_target_properties(${library} PROPERTIES PREFIX "")
  target_link_options(${library} PRIVATE "LINKER:--kill-at")
  add_custom_command(TARGET ${library} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${def} --dllname $<TARGET_FILE_NAME:${library}>
            --output-lib $<TARGET_LINKER_FILE:${library}>
    VERBATIM)
endfunction()
