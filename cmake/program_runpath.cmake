# The RUNPATH of a program that loads the model libraries at run time
# (ondactl, ondaro-server): in the build tree the libraries' folders, given to
# the linker as they are, since CMake's own build RUNPATH of a program it
# installs ends with an empty entry, which the loader takes for the working
# folder; at the install the libraries' folder, set in place of it
# (ondaro_install_program), which must fit: a build RUNPATH shorter than it is
# padded by naming a folder again.
include(GNUInstallDirs)

function(ondaro_program_runpath target)
  set(install_rpath "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  ondaro_model_library_folders(library_folders)
  list(JOIN library_folders ":" build_rpath)
  set(least_length 0)
  foreach(library IN LISTS ONDARO_MODEL_LIBRARIES)
    get_target_property(folder ${library} BINARY_DIR)
    string(LENGTH ":${folder}" length)
    math(EXPR least_length "${least_length} + ${length}")
  endforeach()
  list(GET library_folders 0 first_folder)
  list(GET ONDARO_MODEL_LIBRARIES 0 first_library)
  get_target_property(first_binary_dir ${first_library} BINARY_DIR)
  string(LENGTH ":${first_binary_dir}" first_length)
  string(LENGTH "${install_rpath}" install_length)
  while(least_length LESS_EQUAL install_length)
    string(APPEND build_rpath ":${first_folder}")
    math(EXPR least_length "${least_length} + ${first_length}")
  endwhile()
  target_link_options(${target} PRIVATE "LINKER:-rpath,${build_rpath}")
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON
                        ONDARO_INSTALL_RPATH "${install_rpath}")
endfunction()

# Installs the program into the prefix's bin folder with its install RUNPATH.
function(ondaro_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  get_target_property(rpath ${target} ONDARO_INSTALL_RPATH)
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
                NEW_RPATH \"${rpath}\")")
endfunction()
