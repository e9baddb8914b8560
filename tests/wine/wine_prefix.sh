# Sourced by the scripts that run Windows programs under Wine:
#   source wine_prefix.sh; wine_prefix_start DIR
# makes DIR a Wine prefix of its own, 32-bit, or 64-bit when ONDARO_WINE_ARCH
# is win64 (created at first use, about 20 s;
# reused after that), sets up the environment for a run without a display, and
# stops this prefix's wineserver when the sourcing script exits.

wine_prefix_start() {
  local dir
  dir=$(realpath -m "$1")
  local tool
  for tool in wine wineboot wineserver winepath; do
    if ! command -v "$tool" >/dev/null; then
      echo "error: '$tool' not found: the Windows tests need Wine (Debian packages wine and" \
        "wine32 with the i386 architecture, wine64 for 64 bits); scripts/setup-machine installs them" >&2
      return 1
    fi
  done

  export WINEARCH=${ONDARO_WINE_ARCH:-win32}
  export WINEPREFIX=$dir
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  trap 'wineserver -k 2>/dev/null || true' EXIT

  # The stamp is written only once a prefix has booted completely.
  local stamp=$dir/.booted
  if [ ! -e "$stamp" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    # Bounded: a boot that hangs fails here, with its log, not at ctest's limit.
    local status=0
    timeout 150 wineboot -i >"$dir.log" 2>&1 && timeout 60 wineserver -w || status=$?
    if [ "$status" -eq 124 ]; then
      echo "error: the boot of the Wine prefix $dir did not finish within its time;" \
        "see $dir.log" >&2
      return 1
    elif [ "$status" -ne 0 ]; then
      echo "error: could not create a $WINEARCH Wine prefix in $dir (is wine32 or wine64" \
        "installed?);" \
        "see $dir.log" >&2
      return 1
    fi
    touch "$stamp"
  fi
}

# The Windows form of a path, for arguments of a Windows program.
wine_path() {
  winepath -w "$1"
}
