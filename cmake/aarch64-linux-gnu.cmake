# Cross-build for 64-bit ARM Linux with Debian's cross compiler, tests under qemu-user:
#   scripts/target-root aarch64-linux-gnu build-aarch64/target-root
#   cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DONDARO_TARGET_ROOT=$PWD/build-aarch64/target-root
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(linux_triple aarch64-linux-gnu)
set(qemu_name qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
