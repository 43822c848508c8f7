#!/usr/bin/env bash
# Checks the installed tester, as CI does: builds the Debian package, installs it with apt-get,
# starts the installed tester (offscreen) against the simulated module, ends it with SIGTERM
# as a desktop logout would and expects exit status 0 with the port closed, the settings
# written to the user's configuration folder and nothing written beside the executable; runs
# a short test sequence on the module with the installed sdt_sequence, from a file and from
# standard input; finds every manual page and each program's version; checks the desktop
# files, the sequence file type and syntax, the licence and the changelog are installed;
# removes the package again. Then the same for an install tree made by cmake --install.
# Usage: tools/check-install.sh [build-dir]   (the build must be configured and built)
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
work=$(mktemp -d)
sim=""
tester=""
cleanup() {
  [ -n "$tester" ] && kill "$tester" 2>/dev/null || true
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "check-install: $*" >&2; exit 1; }

# Runs <bindir>/sdtester against <bindir>/sdsim as COM1 with a configuration folder of its own.
run_installed() {
  local bindir=$1 label=$2
  local config="$work/config-$label"
  mkdir -p "$config"
  export XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$work/data-$label"
  "$bindir/sdsim" --com 1 --ready-file "$work/ready-$label" >/dev/null &
  sim=$!
  for _ in $(seq 50); do [ -s "$work/ready-$label" ] && break; sleep 0.1; done
  [ -s "$work/ready-$label" ] || fail "$label: the simulated module did not start"
  local device; device=$(cat "$work/ready-$label")

  QT_QPA_PLATFORM=offscreen "$bindir/sdtester" 2>"$work/stderr-$label" &
  tester=$!
  # The tester has opened the port once it holds the module's device.
  local opened=""
  for _ in $(seq 100); do
    if ls -l /proc/$tester/fd 2>/dev/null | grep -q -- "-> $device\$"; then opened=1; break; fi
    kill -0 $tester 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$opened" ] || { cat "$work/stderr-$label" >&2; fail "$label: the tester did not open $device"; }

  kill -TERM $tester
  local status=0
  wait $tester || status=$?
  tester=""
  [ $status = 0 ] || { cat "$work/stderr-$label" >&2; fail "$label: exit status $status after SIGTERM, expected 0"; }

  # The terminal program runs a sequence on the same module once the tester has let it go.
  printf 'GetStatus expect card == 1\nDiskFree\n' > "$work/check-$label.seq"
  "$bindir/sdt_sequence" "$work/check-$label.seq" 1 > "$work/sequence-$label" 2>&1 \
    || { cat "$work/sequence-$label" >&2; fail "$label: sdt_sequence did not pass a sequence on COM1"; }
  # ... and one from its standard input, as a pipe in a CI job gives it.
  printf 'GetStatus\n' | "$bindir/sdt_sequence" - 1 > "$work/sequence-stdin-$label" 2>&1 \
    || { cat "$work/sequence-stdin-$label" >&2; fail "$label: sdt_sequence did not pass a sequence from standard input"; }

  # Its runs were recorded, and the installed sdt_results reads them back.
  "$bindir/sdt_results" list > "$work/results-$label" 2>&1 && grep -q ' zaliczony  *2  *0 ' "$work/results-$label" \
    || { cat "$work/results-$label" >&2; fail "$label: sdt_results does not list the run"; }

  kill $sim; wait $sim 2>/dev/null || true
  sim=""
  ls "$bindir" | grep -qv -e '^sdtester$' -e '^sdsim$' -e '^sdt_sequence$' -e '^sdt_listports$' -e '^sdt_results$' && fail "$label: files appeared beside the executable: $(ls "$bindir")"
  [ -d "$config/sdtester" ] || fail "$label: no sdtester folder in the user's configuration folder"
  # The settings file is UTF-16 text.
  iconv -f UTF-16 -t UTF-8 "$config/sdtester/sdtester.xml" 2>/dev/null | grep -q "<MainForm>" \
    || fail "$label: the settings were not written to $config/sdtester/sdtester.xml"
  unset XDG_CONFIG_HOME XDG_DATA_HOME
  echo "check-install: $label: started, opened the port, ended by SIGTERM with status 0"
}

# The files beside the programs under <share>: the menu entry and its icon, the AppStream data,
# the sequence file type and syntax, the licence and the changelog.
check_shared_files() {
  local share=$1 label=$2 f
  for f in applications/sdtester.desktop icons/hicolor/scalable/apps/sdtester.svg \
           metainfo/org.example.sdtester.metainfo.xml mime/packages/sdtester.xml \
           org.kde.syntax-highlighting/syntax/sdtester-sequence.xml \
           doc/sdtester/copyright doc/sdtester/changelog.gz; do
    [ -f "$share/$f" ] || fail "$label: $share/$f missing"
  done
}

# 1. The Debian package.
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
# The package of this build's version: packages of earlier commits may lie beside it.
deb="$build/sdtester_$(cat "$build/sdt_version.txt")_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package built ($deb)"
echo "check-install: $(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends)"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$(realpath "$deb")" >/dev/null
[ -x /usr/bin/sdtester ] && [ -x /usr/bin/sdsim ] && [ -x /usr/bin/sdt_sequence ] && [ -x /usr/bin/sdt_listports ] \
  && [ -x /usr/bin/sdt_results ] \
  || fail "package: programs not installed"
# Each program's manual page is where man finds it, and the programs give the build's version.
version=$(cat "$build/sdt_version.txt")
for page in sdtester sdt_sequence sdt_results sdsim sdt_listports "5 sdt-sequence"; do
  man -w $page >/dev/null 2>&1 || fail "package: no manual page $page"
done
for program in sdtester sdt_sequence sdt_results sdsim sdt_listports; do
  [ "$(/usr/bin/$program --version)" = "$program $version" ] || fail "package: $program --version is not $version"
done
check_shared_files /usr/share package
if command -v desktop-file-validate >/dev/null; then desktop-file-validate /usr/share/applications/sdtester.desktop; fi
# The desktop's MIME database was rebuilt with the sequence type when the package went in.
[ -f /usr/share/mime/text/x-sdtester-sequence.xml ] || fail "package: the sequence file type is not in the MIME database"
pkgbin=$(mktemp -d)
# /usr/bin holds other programs too; the check for stray files looks at a view of ours.
ln -s /usr/bin/sdtester /usr/bin/sdsim /usr/bin/sdt_sequence /usr/bin/sdt_listports /usr/bin/sdt_results "$pkgbin/"
run_installed "$pkgbin" package
rm -rf "$pkgbin"
for f in /usr/bin/sdtester.xml /usr/bin/ports; do [ ! -e "$f" ] || fail "package: $f written beside the executable"; done
$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq sdtester >/dev/null
[ ! -e /usr/bin/sdtester ] || fail "package: not removed"

# 2. An install tree.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
check_shared_files "$prefix/share" "install tree"
for page in man1/sdtester.1 man1/sdt_sequence.1 man1/sdt_results.1 man1/sdsim.1 man1/sdt_listports.1 man5/sdt-sequence.5; do
  [ -f "$prefix/share/man/$page.gz" ] || fail "install tree: manual page $page missing"
done
run_installed "$prefix/bin" "install tree"
echo "check-install: passed"
