#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what is there, and builds the
# examples against the installation twice, with CMake's find_package(ondaro) and
# with pkg-config, running each program on the simulated instrument.
# Usage: install_test.sh BUILD_DIR EXAMPLES_DIR LIBDIR [C_FLAGS]
# C_FLAGS: the sanitizer flags of a sanitized build, for the examples.
set -euo pipefail
build=$1 examples=$2 libdir=$3 c_flags=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
# A sanitized ondactl's dlopen is wrapped, and the loader then searches the
# wrapper's RUNPATH instead of the tool's: name the folder.
[ -z "$c_flags" ] || export LD_LIBRARY_PATH=$prefix/$libdir

for file in include/ondaro.h bin/ondactl \
  "$libdir/libondaro.so.1" "$libdir/libondarino.so.1" \
  "$libdir/pkgconfig/ondaro.pc" "$libdir/pkgconfig/ondarino.pc" \
  "$libdir/cmake/ondaro/ondaroConfig.cmake" \
  share/man/man1/ondactl.1 share/bash-completion/completions/ondactl; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
for library in ondaro ondarino; do
  soname=$(objdump -p "$prefix/$libdir/lib$library.so" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "lib$library.so.1" ] || { echo "lib$library.so has SONAME '$soname'" >&2; exit 1; }
done

# The installed tool finds the installed libraries.
"$prefix/bin/ondactl" info
"$prefix/bin/ondactl" --model compact info
"$prefix/bin/ondactl" --version | grep -qx "lib.*(full model): $prefix/$libdir/libondaro.so.1" ||
  { echo "ondactl --version names another library" >&2; exit 1; }
# man finds the page below the prefix.
MANPATH=$prefix/share/man man -w ondactl | grep -qx "$prefix/share/man/man1/ondactl.1" ||
  { echo "man does not find ondactl.1" >&2; exit 1; }

echo "== CMake"
cmake -S "$examples" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$c_flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/sim_info"
"$work/cmake-build/play_sine"

echo "== pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
export LD_LIBRARY_PATH=$prefix/$libdir
for library in ondaro ondarino; do
  # shellcheck disable=SC2046,SC2086  # the flags are words
  cc $c_flags "$examples/sim_info.c" -o "$work/sim_info_$library" $(pkg-config --cflags --libs $library)
  "$work/sim_info_$library" "sim,version=$library"
done
# shellcheck disable=SC2046,SC2086
cc $c_flags "$examples/play_sine.c" -o "$work/play_sine" $(pkg-config --cflags --libs ondaro) -lm
"$work/play_sine"
