#!/usr/bin/env bash
# Runs one Windows program under Wine, in a Wine prefix of its own that is made for the run
# and removed after it; the program's exit status is this script's.
#
#   wine-run.sh [--path DIR]... [--plugins DIR] [--] program.exe [arguments...]
#
#   --path DIR     a Linux folder the program's DLLs are found in (Qt, the C++ runtime)
#   --plugins DIR  Qt's plugin folder
#
# A fresh prefix takes Wine about 20 seconds to set up, so one is set up once per Wine
# version under ${XDG_CACHE_HOME:-~/.cache}/sdtester and each run gets a copy of it (hard
# links, except the registry files, which each run writes). In the run, WINEPREFIX names the
# copy: a test maps a COM port by a link in $WINEPREFIX/dosdevices.
set -euo pipefail

paths=()
plugins=""
while [ $# -gt 0 ]; do
  case $1 in
    --path) paths+=("$2"); shift 2 ;;
    --plugins) plugins=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: wine-run.sh [--path DIR]... [--plugins DIR] program.exe [args]" >&2; exit 2; }
program=$1; shift

command -v wine >/dev/null || { echo "wine-run.sh: wine is not installed (apt-get install wine64)" >&2; exit 2; }

cache=${XDG_CACHE_HOME:-$HOME/.cache}/sdtester
version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' '_')
template=$cache/wine-prefix-$version
mkdir -p "$cache"
(
  flock 9
  if [ ! -f "$template/.ready" ]; then
    rm -rf "$template"
    WINEPREFIX=$template WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
    WINEPREFIX=$template wineserver -w
    touch "$template/.ready"
  fi
) 9>"$cache/wine-prefix.lock"

run=$(mktemp -d "${TMPDIR:-/tmp}/sdt-wine.XXXXXX")
export WINEPREFIX=$run/prefix
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  # Linux programs a test started through Wine (the simulated module, the null-modem pair)
  # and left running.
  for pidfile in "$WINEPREFIX"/sim*/pid "$WINEPREFIX"/pair*/pid; do
    [ -f "$pidfile" ] && kill -CONT "$(cat "$pidfile")" 2>/dev/null && kill -TERM "$(cat "$pidfile")" 2>/dev/null || true
  done
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
cp -al "$template" "$WINEPREFIX"
for reg in "$WINEPREFIX"/*.reg; do
  cp --remove-destination "$template/$(basename "$reg")" "$reg"
done
rm -f "$WINEPREFIX/.ready"

winpath() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }
joined=""
for p in "${paths[@]}"; do joined="$joined${joined:+;}$(winpath "$p")"; done
export WINEPATH=$joined
[ -n "$plugins" ] && export QT_PLUGIN_PATH=$(winpath "$plugins")
# The offscreen platform finds its fonts in this folder (Debian's DejaVu fonts).
[ -d /usr/share/fonts/truetype/dejavu ] && export QT_QPA_FONTDIR=$(winpath /usr/share/fonts/truetype/dejavu)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine leaves Qt's variables (QT_*) out of a Windows program's environment. They go in as the
# user's environment in the prefix's registry instead, which Wine adds to every program's.
{
  echo
  echo "[Environment] $(date +%s)"
  while IFS='=' read -r name value; do
    case $name in QT_*) ;; *) continue ;; esac
    value=${value//\\/\\\\}
    value=${value//\"/\\\"}
    printf '"%s"="%s"\n' "$name" "$value"
  done < <(env)
} >> "$WINEPREFIX/user.reg"

# The prefix's server runs for the run; what it prints about its own state (object dumps when a
# program ends with requests pending) goes to a log of its own, not into the test's output.
wineserver -p5 > "$run/wineserver.log" 2>&1

status=0
wine "$program" "$@" || status=$?
exit $status
