#!/usr/bin/env bash
# Makes the Debian packages of a build with CPack, checks what each holds
# and what it depends on, unpacks them into an empty root and uses them
# there: korvo --version, the company file made where one line of
# locations.conf points the program's directory, each manual page rendered
# by man, the completion loaded, and the consumer built against the -dev
# package through CMake and through pkg-config.
#   package_test.sh BUILD_DIR WORK_DIR SOURCE_DIR GENERATOR
set -euo pipefail
build=$1 work=$2 source=$3 generator=$4
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "package test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no version in CPackConfig.cmake"

deb_of() {
  local found=("$work"/debs/"$1"_"$version"-*.deb)
  [ -f "${found[0]}" ] || fail "no package $1 among: $(ls "$work/debs")"
  echo "${found[0]}"
}
korvo=$(deb_of korvo) recmgr=$(deb_of libkorvo-recmgr0) dev=$(deb_of libkorvo-dev)

# What each holds: every line a pattern of paths that must be there; no
# package holds what another's patterns name.
lib='usr/lib/([^/]+/)?'
declare -A holds=(
  [$korvo]="usr/bin/korvo usr/bin/korvo-example usr/share/man/man1/korvo\.1\.gz
usr/share/man/man1/korvo-example\.1\.gz usr/share/applications/korvo-example\.desktop
usr/share/icons/hicolor/scalable/apps/korvo\.svg usr/share/bash-completion/completions/korvo
usr/share/korvo/company\.json usr/share/korvo/sample\.csv usr/share/doc/korvo/copyright"
  [$recmgr]="${lib}libkorvo-recmgr\.so\.0 ${lib}libkorvo-recmgr\.so\.[0-9.]+ usr/share/doc/libkorvo-recmgr0/copyright"
  [$dev]="usr/include/korvo/btrcall\.h usr/include/korvo/wrapper\.h usr/include/korvo/recmgr_tools\.h
${lib}libkorvo-recmgr\.so ${lib}libkorvo-wrapper\.a ${lib}libkorvo-company\.a
${lib}cmake/Korvo/KorvoConfig\.cmake ${lib}cmake/Korvo/KorvoTargets\.cmake ${lib}pkgconfig/korvo-recmgr\.pc
usr/share/man/man3/btrcall\.3\.gz usr/share/doc/libkorvo-dev/copyright"
)
for deb in "$korvo" "$recmgr" "$dev"; do
  dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's,^\./,,; s, ->.*,,' >"$deb.list"
  for pattern in ${holds[$deb]}; do
    grep -qxE "$pattern" "$deb.list" || fail "$(basename "$deb") lacks $pattern"
    for other in "$korvo" "$recmgr" "$dev"; do
      [ "$other" = "$deb" ] && continue
      ! grep -qxE "$pattern" "$other.list" 2>/dev/null || fail "$(basename "$other") holds $pattern too"
    done
  done
done

# What each depends on: dpkg-shlibdeps' packages, each one this machine has
# (the binaries ran here), and ours at this very version.
depends() { dpkg-deb --field "$1" Depends; }
expect_depends() {
  local deb=$1
  shift
  for want in "$@"; do
    depends "$deb" | tr ',' '\n' | grep -qE "^ *$want" || fail "$(basename "$deb") does not depend on $want: $(depends "$deb")"
  done
}
expect_depends "$korvo" "libkorvo-recmgr0 \(= $version" libc6 "libqt6widgets6"
expect_depends "$recmgr" libc6 libsqlite3-0 libpq5 libsodium23 zlib1g
expect_depends "$dev" "libkorvo-recmgr0 \(= $version"
for deb in "$korvo" "$recmgr"; do
  for alternatives in $(depends "$deb" | tr -d ' ' | sed 's/([^)]*)//g' | tr ',' ' '); do
    case $alternatives in libkorvo-*) continue ;; esac
    installed=
    for p in ${alternatives//|/ }; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && installed=1
    done
    [ -n "$installed" ] || fail "$(basename "$deb") depends on $alternatives, which no package here provides"
  done
done
dpkg-deb --field "$recmgr" Package >/dev/null
dpkg-deb --ctrl-tarfile "$recmgr" | tar -t | grep -qx './shlibs' || fail "libkorvo-recmgr0 has no shlibs file"

# Unpacked into a root of its own, nothing else there.
root=$work/root
for deb in "$korvo" "$recmgr" "$dev"; do dpkg-deb -x "$deb" "$root"; done
libdir=$(dirname "$(find "$root/usr/lib" -name 'libkorvo-recmgr.so.0')")
export LD_LIBRARY_PATH=$libdir PATH=$root/usr/bin:$PATH
[ "$(korvo --version)" = "korvo $version" ] || fail "korvo --version: $(korvo --version 2>&1)"
for f in "$root"/usr/share/doc/*/copyright; do
  grep -q "MIT" "$f" && grep -q "The Korvo developers" "$f" || fail "$f: no MIT licence of The Korvo developers"
done
grep -qx 'Exec=korvo-example' "$root/usr/share/applications/korvo-example.desktop" || fail "desktop entry runs no korvo-example"

# The program's directory mapped by one line: the company file it opens
# beside itself is the user's own, made with the page's commands.
export HOME=$work/home
unset XDG_CONFIG_HOME
mkdir -p "$HOME/.config/korvo" "$HOME/.local/share/korvo"
echo "$root/usr/bin = ~/.local/share/korvo" >"$HOME/.config/korvo/locations.conf"
korvo create "$root/usr/bin/Company.btr" "$root/usr/share/korvo/company.json" >/dev/null
korvo import "$root/usr/bin/Company.btr" "$root/usr/share/korvo/sample.csv" >/dev/null
[ -f "$HOME/.local/share/korvo/Company.btr" ] || fail "the mapped Company.btr is not in ~/.local/share/korvo"
[ ! -e "$root/usr/bin/Company.btr" ] || fail "Company.btr was made beside the program"
records=$(($(wc -l <"$root/usr/share/korvo/sample.csv") - 1))
korvo stat "$HOME/.local/share/korvo/Company.btr" | grep -q "records: $records" ||
  fail "the mapped file lacks the sample's $records records: $(korvo stat "$HOME/.local/share/korvo/Company.btr")"

# Each manual page renders without a warning; korvo(1) has every command.
for page in "$root"/usr/share/man/man*/*.gz; do
  MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err" || fail "man -l $page failed"
  [ ! -s "$work/page.err" ] || fail "man -l $page: $(cat "$work/page.err")"
  grep -q '^NAME' "$work/page.txt" || fail "man -l $page: no NAME"
done
MANWIDTH=80 man -l "$root/usr/share/man/man1/korvo.1.gz" >"$work/korvo.txt" 2>/dev/null
for command in $(korvo help | awk '/^Subcommands:/ {on = 1; next} on && /^  [^ ]/ {print $1} on && !/^  / {on = 0}'); do
  grep -q "^   korvo $command" "$work/korvo.txt" || fail "korvo(1) has no part for korvo $command"
done

bash -c 'source "$1" && complete -p korvo' _ "$root/usr/share/bash-completion/completions/korvo" >/dev/null ||
  fail "the bash completion does not load"

# The consumer of the libraries, through CMake and through pkg-config.
cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release >"$work/consumer.log" 2>&1 ||
  fail "CMake consumer: $(cat "$work/consumer.log")"
cmake --build "$work/cmake-consumer" >>"$work/consumer.log" 2>&1 || fail "CMake consumer: $(cat "$work/consumer.log")"
"$work/cmake-consumer/consumer" "$work" | grep -qx 'consumer: all good' || fail "the CMake consumer failed"
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs korvo-recmgr) || fail "pkg-config knows no korvo-recmgr"
cc -std=c11 -Wall -Werror -o "$work/c-consumer" "$source/tests/package/consumer.c" $flags ||
  fail "cc consumer.c $flags failed"
"$work/c-consumer" | grep -q 'Close of a closed block: ' || fail "the pkg-config consumer failed"
echo "package test: $(ls "$work/debs"/*.deb | xargs -n1 basename | tr '\n' ' ')all good"
