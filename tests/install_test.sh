#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what is there and that each
# library's version agrees in its file name, its pkg-config file and its CMake
# package, and builds the installed examples against the installation twice,
# with CMake's find_package(ondaro) and with pkg-config, running each program on
# the simulated instrument.
# Usage: install_test.sh BUILD_DIR LIBDIR [C_FLAGS]
# C_FLAGS: the sanitizer flags of a sanitized build, for the examples.
set -euo pipefail
build=$1 libdir=$2 c_flags=${3:-}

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
  "$libdir/cmake/ondaro/ondaroConfig.cmake" "$libdir/cmake/ondarino/ondarinoConfig.cmake" \
  share/doc/ondaro/ondaro.bas share/doc/ondaro/examples/CMakeLists.txt \
  share/doc/ondaro/examples/play_sine.c share/doc/ondaro/examples/play_sine.py \
  share/doc/ondaro/examples/sim_info.c \
  share/man/man1/ondactl.1 share/man/man3/ondaro.3 share/bash-completion/completions/ondactl; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
"$(dirname "$0")/runpaths.sh" "$prefix"
readelf -d "$prefix/bin/ondactl" | grep -qF "[\$ORIGIN/../$libdir]" ||
  { echo "the installed ondactl does not find the libraries beside it" >&2; exit 1; }
examples=$prefix/share/doc/ondaro/examples

fail() {
  echo "$*" >&2
  exit 1
}
# Whether find_package(LIBRARY VERSION) takes the installed package and defines
# the targets ondaro::LIBRARY and those named after; prints the version found.
find_package_takes() {
  local library=$1 version=$2 probe=$work/probe-$1-$2 target
  mkdir -p "$probe"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(probe NONE)' \
    "find_package($library $version REQUIRED)" >"$probe/CMakeLists.txt"
  for target in "ondaro::$library" "${@:3}"; do
    printf '%s\n' "if(NOT TARGET $target)" "  message(FATAL_ERROR \"no $target\")" 'endif()' \
      >>"$probe/CMakeLists.txt"
  done
  echo "message(STATUS \"found \${${library}_VERSION}\")" >>"$probe/CMakeLists.txt"
  cmake -S "$probe" -B "$probe/build" -DCMAKE_PREFIX_PATH="$prefix" 2>/dev/null |
    sed -n 's/^-- found //p' | grep .
}

# One version per library: the file name, pkg-config and CMake agree; a higher
# minor or major version is refused by both.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
for library in ondaro ondarino; do
  version=$(pkg-config --modversion $library)
  soname=$(objdump -p "$prefix/$libdir/lib$library.so" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "lib$library.so.${version%%.*}" ] || fail "lib$library.so has SONAME '$soname'"
  [ -e "$prefix/$libdir/lib$library.so.$version" ] || fail "no lib$library.so.$version"
  found=$(find_package_takes $library "$version") || fail "find_package($library $version) refused"
  [ "$found" = "$version" ] || fail "find_package($library) found $found, pkg-config says $version"
  IFS=. read -r major minor _ <<<"$version"
  for higher in "$major.$((minor + 1))" "$((major + 1)).0"; do
    ! pkg-config --atleast-version "$higher" $library || fail "pkg-config takes $library $higher"
    ! find_package_takes $library "$higher" >/dev/null || fail "find_package($library $higher) taken"
  done
  echo "$library $version: file name, pkg-config and CMake agree"
done
# find_package(ondaro) still gives both targets, as before ondarino had a package.
find_package_takes ondaro 1 ondaro::ondarino >/dev/null || fail "find_package(ondaro) without ondaro::ondarino"

# The installed tool finds the installed libraries.
"$prefix/bin/ondactl" info
"$prefix/bin/ondactl" --model compact info
"$prefix/bin/ondactl" --version | grep -qx "lib.*(full model): $prefix/$libdir/libondaro.so.1" ||
  fail "ondactl --version names another library"
# man finds the page below the prefix.
for page in man1/ondactl.1 man3/ondaro.3; do
  name=${page#*/}
  MANPATH=$prefix/share/man man -w "${name%.*}" | grep -qx "$prefix/share/man/$page" ||
    fail "man does not find $page"
done
# Each export's own page name leads to ondaro(3).
source_dir=$(dirname "$(realpath "$0")")/..
mapfile -t exports < <(sed -n 's/@.*//; /^[A-Za-z_]/p' "$source_dir/cmake/exports.txt")
for name in "${exports[@]}"; do
  MANPATH=$prefix/share/man man -w 3 "$name" | grep -qx "$prefix/share/man/man3/ondaro.3" ||
    fail "man 3 $name does not lead to ondaro(3)"
done
echo "man: ${#exports[@]} export names lead to ondaro(3)"

echo "== CMake"
cmake -S "$examples" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$c_flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/sim_info"
"$work/cmake-build/play_sine"

echo "== pkg-config"
export LD_LIBRARY_PATH=$prefix/$libdir
for library in ondaro ondarino; do
  # shellcheck disable=SC2046,SC2086  # the flags are words
  cc $c_flags "$examples/sim_info.c" -o "$work/sim_info_$library" $(pkg-config --cflags --libs $library)
  "$work/sim_info_$library" "sim,version=$library"
done
# shellcheck disable=SC2046,SC2086
cc $c_flags "$examples/play_sine.c" -o "$work/play_sine" $(pkg-config --cflags --libs ondaro) -lm
"$work/play_sine"

echo "== a staged install read through a sysroot"
# As Debian builds and cross-builds use them: installed for /usr into a staging
# folder, then read with PKG_CONFIG_SYSROOT_DIR, which prefixes every path once.
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
for library in ondaro ondarino; do
  pc=$stage/usr/$libdir/pkgconfig/$library.pc
  grep -qx 'prefix=/usr' "$pc" || fail "$library.pc: no prefix=/usr: $(grep '^prefix=' "$pc")"
  ! grep -q 'pcfiledir' "$pc" || fail "$library.pc climbs from its own folder"
  grep -qx 'license=MIT' "$pc" || fail "$library.pc names no licence"
  grep -q '^# .*licence: MIT' "$stage/usr/$libdir/cmake/$library/${library}Config.cmake" ||
    fail "${library}Config.cmake names no licence"
  flags=$(PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$stage/usr/$libdir/pkgconfig \
    pkg-config --cflags --libs $library | sed "s/ *$//")
  [ "$flags" = "-I$stage/usr/include -L$stage/usr/$libdir -l$library" ] ||
    fail "pkg-config through the sysroot gives: $flags"
  echo "$library: $flags"
done
