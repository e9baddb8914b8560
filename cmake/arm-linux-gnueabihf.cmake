# Cross-build for 32-bit ARM Linux (hard float) with Debian's cross compiler,
# tests under qemu-user:
#   scripts/target-root arm-linux-gnueabihf build-arm/target-root
#   cmake -S . -B build-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
#     -DONDARO_TARGET_ROOT=$PWD/build-arm/target-root
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(linux_triple arm-linux-gnueabihf)
set(qemu_name qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
