# What the Linux cross-builds share; cmake/aarch64-linux-gnu.cmake and the
# others set `linux_triple` and, for a target that the host cannot run,
# `qemu_name` first, and `library_architecture` where Debian's folder of the
# target's libraries is named otherwise than the triple (i386-linux-gnu), and
# `target_loader`, the name of the target's dynamic loader, for one it runs.
# Debian's cross compiler brings the target's C and C++ runtime; libusb,
# GoogleTest and CLI11 come from ONDARO_TARGET_ROOT, the target's packages
# unpacked by scripts/target-root. The tests run under qemu-user, or natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${linux_triple}-gcc)
set(CMAKE_CXX_COMPILER ${linux_triple}-g++)
if(NOT DEFINED library_architecture)
  set(library_architecture ${linux_triple})
endif()

set(ONDARO_TARGET_ROOT "" CACHE PATH "The target's libusb, GoogleTest and CLI11 (scripts/target-root)")
# try_compile projects read this file again and see only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ONDARO_TARGET_ROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${linux_triple} ${ONDARO_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE ${library_architecture})

# libusb's own dependencies (libudev), found when linking against it.
set(target_libraries ${ONDARO_TARGET_ROOT}/usr/lib/${library_architecture})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${target_libraries}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${target_libraries}")

# pkg-config reads the target's .pc files alone and prefixes their paths with the root.
set(ENV{PKG_CONFIG_LIBDIR}
    "${target_libraries}/pkgconfig:${ONDARO_TARGET_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ONDARO_TARGET_ROOT}")

# The target's loader and runtime from the cross compiler's folder; libudev from
# the root, which no RUNPATH of ours names.
if(DEFINED qemu_name)
  find_program(ONDARO_QEMU ${qemu_name} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ONDARO_QEMU} -L /usr/${linux_triple}
      -E LD_LIBRARY_PATH=${target_libraries})
else()
  # The host's kernel runs the target's programs, through the cross runtime's
  # own loader: the system's loader for them (where there is one) may be of
  # another build of the C library than the runtime, and threads hang then.
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/${linux_triple}/lib/${target_loader}
      --library-path /usr/${linux_triple}/lib:${target_libraries})
endif()
