# What the Linux cross-builds share; cmake/aarch64-linux-gnu.cmake and
# cmake/s390x-linux-gnu.cmake set `linux_triple` and `qemu_name` first.
# Debian's cross compiler brings the target's C and C++ runtime; libusb,
# GoogleTest and CLI11 come from ONDARO_TARGET_ROOT, the target's packages
# unpacked by scripts/target-root. The tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${linux_triple}-gcc)
set(CMAKE_CXX_COMPILER ${linux_triple}-g++)

set(ONDARO_TARGET_ROOT "" CACHE PATH "The target's libusb, GoogleTest and CLI11 (scripts/target-root)")
# try_compile projects read this file again and see only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ONDARO_TARGET_ROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${linux_triple} ${ONDARO_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE ${linux_triple})

# libusb's own dependencies (libudev), found when linking against it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${ONDARO_TARGET_ROOT}/usr/lib/${linux_triple}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${ONDARO_TARGET_ROOT}/usr/lib/${linux_triple}")

# pkg-config reads the target's .pc files alone and prefixes their paths with the root.
set(ENV{PKG_CONFIG_LIBDIR}
    "${ONDARO_TARGET_ROOT}/usr/lib/${linux_triple}/pkgconfig:${ONDARO_TARGET_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ONDARO_TARGET_ROOT}")

# The target's loader and runtime from the cross compiler's folder; libudev from
# the root, which no RUNPATH of ours names.
find_program(ONDARO_QEMU ${qemu_name} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ONDARO_QEMU} -L /usr/${linux_triple}
    -E LD_LIBRARY_PATH=${ONDARO_TARGET_ROOT}/usr/lib/${linux_triple})
