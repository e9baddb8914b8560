#!/usr/bin/env bash
# Installs the Debian packages that scripts/build-debs made onto this machine
# with apt-get, uses each as a user would, with no variable set (ondactl, the
# Python package on Debian's python3, pkg-config and CMake for the examples, the
# manual pages, the Wireshark plugin, the network server), then purges them and checks that none of
# their files and none of dpkg's records of them is left.
# Installs into /usr: run it after the test suites, never beside them (the
# libraries' own tests expect the loader's search to find no installed copy).
# Refuses to start where any of these packages is installed already.
# Usage: debian_packages_test.sh DEBS_FOLDER   (as root, or with sudo)
set -euo pipefail
folder=$(realpath "$1")
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

fail() {
  echo "debian packages: $*" >&2
  exit 1
}
mapfile -t debs < <(ls "$folder"/*.deb)
[ ${#debs[@]} -gt 0 ] || fail "no .deb in $folder"
packages=()
for deb in "${debs[@]}"; do
  packages+=("$(dpkg-deb -f "$deb" Package)")
done
for package in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed' ||
    fail "$package is installed already: this test installs and purges it, so it leaves it alone"
done
# Every file and link the packages hold (folders may be shared with others).
mapfile -t shipped < <(for deb in "${debs[@]}"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|'
done)

work=$(mktemp -d)
# No program or library of the packages searches the working folder.
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/unpacked"; done
"$(dirname "$0")/runpaths.sh" "$work/unpacked" || fail "a RUNPATH searches the working folder"
rm -rf "$work/unpacked"
apt_get() {
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 -y -q "$@"
}
purge() {
  apt_get purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; return 1; }
}
installed=false
cleanup() {
  status=$?
  if $installed; then
    purge || status=1
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

apt_get install "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install failed"; }
installed=true
echo "installed: ${packages[*]}"

# What a fresh login has: no variable of the project, the system's PATH.
as_user() {
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 "$@")
}
as_user ondactl info
as_user ondactl --model compact info | grep '^model: *compact' >/dev/null || fail "ondactl --model compact"
as_user ondactl --version | grep -x "lib.*(full model): /usr/lib/.*/libondaro.so.1" >/dev/null ||
  fail "ondactl loads another libondaro than the installed one"
as_user bash -c 'source /usr/share/bash-completion/completions/ondactl && complete -p ondactl' >/dev/null ||
  fail "the bash completion does not complete ondactl"

as_user /usr/bin/python3 -B -c '
import math, ondaro
print("python:", ondaro.__file__)
for model in ("full", "compact"):
    with ondaro.open("sim", model) as generator:
        middle = generator.model.max_value / 2
        upload = generator.play([round(middle * (1 + math.sin(i / 100))) for i in range(628)])
        assert upload.complete and upload.samples_sent == 628, upload
        print(f"python: {model}: played {upload.samples_sent} samples through {generator.library_path}")
' | tee "$work/python.txt"
grep -q '^python: /usr/lib/python3/dist-packages/ondaro/__init__.py$' "$work/python.txt" ||
  fail "python3 imports another ondaro than the installed one"
[ "$(grep -c 'through /usr/lib/.*/libondar\(o\|ino\)\.so\.1$' "$work/python.txt")" = 2 ] ||
  fail "the Python package loads other libraries than the installed ones"

# pkg-config gives each library's version, the one its file name carries.
for library in ondaro ondarino; do
  version=$(as_user pkg-config --modversion "$library")
  ls /usr/lib/*/"lib$library.so.$version" >/dev/null || fail "pkg-config says $library $version"
  echo "pkg-config: $library $version"
done
# The installed examples build against the -dev package, with pkg-config and with CMake.
examples=/usr/share/doc/libondaro-dev/examples
# shellcheck disable=SC2016  # expanded by the inner shell
as_user sh -c 'cc "$0/play_sine.c" $(pkg-config --cflags --libs ondaro) -lm -o play_sine && ./play_sine' \
  "$examples"
as_user cmake -S "$examples" -B "$work/examples" -G Ninja >/dev/null
as_user cmake --build "$work/examples" >/dev/null
as_user "$work/examples/sim_info"

# Access without root: the rule where Debian's udev reads packaged rules, with
# the seat's tag and the group fallback, and the library's permission message
# naming it there.
rule=/lib/udev/rules.d/60-ondaro.rules
owner=$(dpkg -S "$rule" 2>/dev/null | cut -d: -f1) || fail "no package installed $rule"
[ "$owner" = libondaro-common ] || fail "$rule comes from $owner"
udev_rules_dir=$(pkg-config --variable=udevdir udev 2>/dev/null || echo /lib/udev)/rules.d
[ "$udev_rules_dir/60-ondaro.rules" -ef "$rule" ] || fail "udev reads packaged rules from $udev_rules_dir"
grep -q 'TAG+="uaccess"' "$rule" || fail "$rule: no uaccess tag"
grep -q 'MODE="0660", GROUP="plugdev"' "$rule" || fail "$rule: no group fallback"
for library in ondaro ondarino; do
  grep -aq "the udev rule $rule gives access" /usr/lib/*/"lib$library.so.1" ||
    fail "lib$library's permission message does not name $rule"
done
echo "udev: $rule from $owner"

pages=$(as_user man -w ondaro ondactl)
[ "$pages" = "$(printf '%s\n' /usr/share/man/man3/ondaro.3.gz /usr/share/man/man1/ondactl.1.gz)" ] ||
  fail "man -w ondaro ondactl found: $pages"
# Each export's page name is a link to ondaro(3), in the -dev package.
mapfile -t exports < <(sed -n 's/@.*//; /^[A-Za-z_]/p' "$(dirname "$(realpath "$0")")/../cmake/exports.txt")
for name in "${exports[@]}"; do
  link=/usr/share/man/man3/$name.3.gz
  [ -L "$link" ] && [ "$(readlink -f "$link")" = /usr/share/man/man3/ondaro.3.gz ] ||
    fail "$link is no link to ondaro.3.gz"
  [ "$(as_user man -w 3 "$name")" = /usr/share/man/man3/ondaro.3.gz ] || fail "man 3 $name"
  dpkg -S "$link" | grep -q '^libondaro-dev:' || fail "$link is not libondaro-dev's"
done
echo "man: ${#exports[@]} export names lead to ondaro(3)"
as_user tshark -G plugins 2>/dev/null | grep 'ondaro\.lua' >/dev/null || fail "tshark -G plugins does not list ondaro.lua"
# The tree's dissector beside the installed one: it steps aside, saying so on
# one line, and the installed one decodes.
tree_dissector=$(realpath "$(dirname "$(realpath "$0")")/../wireshark/ondaro.lua")
as_user ondactl --capture "$work/dissected.pcap" info >/dev/null
as_user tshark -n -X lua_script:"$tree_dissector" -r "$work/dissected.pcap" -Y ondaro \
  >"$work/dissected.txt" 2>"$work/dissected.err" || fail "tshark beside the installed dissector"
[ "$(grep -cv 'Running as user' "$work/dissected.err")" = 1 ] &&
  grep -q "^ondaro.lua: $tree_dissector steps aside" "$work/dissected.err" ||
  fail "the tree's dissector beside the installed one: $(cat "$work/dissected.err")"
grep -q 'ONDARO.*bus-speed query' "$work/dissected.txt" || fail "the installed dissector decodes nothing"
echo "tshark: the tree's dissector steps aside for the installed one"
echo "man: $pages" | tr '\n' ' '
echo
echo "tshark: loads ondaro.lua"

# The server answers *IDN? on a port the system picks; its unit is installed
# but not enabled, and runs sandboxed as a dynamic user.
unit=/lib/systemd/system/ondaro-server.service
[ -f "$unit" ] || fail "no $unit"
for setting in DynamicUser=yes SupplementaryGroups=plugdev ProtectSystem=strict PrivateTmp=yes \
  NoNewPrivileges=yes; do
  grep -qx "$setting" "$unit" || fail "$unit lacks $setting"
done
! ls /etc/systemd/system/*.wants/ondaro-server.service >/dev/null 2>&1 ||
  fail "ondaro-server.service is enabled by the install"
[ "$(as_user man -w ondaro-server)" = /usr/share/man/man1/ondaro-server.1.gz ] ||
  fail "man -w ondaro-server"
as_user /usr/bin/python3 -B -c '
import re, socket, subprocess
server = subprocess.Popen(["ondaro-server", "--device", "sim", "--scpi-port", "0",
                           "--http-port", "0", "--no-vxi11", "--no-mdns"],
                          stderr=subprocess.PIPE, text=True)
port = None
for line in server.stderr:
    found = re.search(r"SCPI on 127.0.0.1:(\d+)$", line)
    port = int(found.group(1)) if found else port
    if line.startswith("ondaro-server: serving"):
        break
with socket.create_connection(("127.0.0.1", port), timeout=10) as link:
    link.sendall(b"*IDN?\n")
    print("server:", link.makefile("rb").readline().decode().strip())
server.terminate()
assert server.wait(20) == 0
' | tee "$work/server.txt"
grep -q '^server: ONDARO,full,sim,' "$work/server.txt" || fail "the installed ondaro-server does not answer *IDN?"

purge
installed=false
for package in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed\|config-files' ||
    fail "$package is still known to dpkg after the purge"
  records=$(ls /var/lib/dpkg/info/"$package".* /var/lib/dpkg/info/"$package":*.* 2>/dev/null || true)
  [ -z "$records" ] || fail "dpkg still lists $records"
done
left=()
for file in "${shipped[@]}"; do
  [ ! -e "$file" ] && [ ! -L "$file" ] || left+=("$file")
done
[ ! -e /usr/lib/python3/dist-packages/ondaro ] || left+=(/usr/lib/python3/dist-packages/ondaro)
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
echo "purged: ${#shipped[@]} files and dpkg's records of ${#packages[@]} packages gone"
