# Cross-build for 32-bit x86 Linux with Debian's cross compiler; the tests run
# natively, the x86-64 kernel running 32-bit programs:
#   scripts/target-root i686-linux-gnu build-i686/target-root
#   cmake -S . -B build-i686 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
#     -DONDARO_TARGET_ROOT=$PWD/build-i686/target-root
set(CMAKE_SYSTEM_PROCESSOR i686)
set(linux_triple i686-linux-gnu)
set(library_architecture i386-linux-gnu)
set(target_loader ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
