# Cross-build for big-endian IBM Z Linux with Debian's cross compiler, tests under qemu-user:
#   scripts/target-root s390x-linux-gnu build-s390x/target-root
#   cmake -S . -B build-s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake \
#     -DONDARO_TARGET_ROOT=$PWD/build-s390x/target-root
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(linux_triple s390x-linux-gnu)
set(qemu_name qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
