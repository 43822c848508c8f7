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
#
# Whatever ends a run early says so on stderr: a test program that "ended with no output"
# must be told apart from one that never started.
set -euo pipefail
trap 'status=$?; echo "wine-run.sh: line $LINENO failed (status $status): $BASH_COMMAND" >&2; exit $status' ERR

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

# A prefix is taken for ready only once Wine has written its registry and its Windows folder;
# a set-up that ended early is shown, not copied.
prefix_complete() {
  [ -s "$1/system.reg" ] && [ -s "$1/user.reg" ] && [ -d "$1/drive_c/windows/system32" ]
}
(
  flock 9
  if [ ! -f "$template/.ready" ] || ! prefix_complete "$template"; then
    rm -rf "$template"
    setup_log=$cache/wine-prefix-setup.log
    setup=0
    WINEPREFIX=$template WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >"$setup_log" 2>&1 || setup=$?
    # wineboot may return before the programs it started have written everything.
    WINEPREFIX=$template wineserver -w || true
    if [ $setup != 0 ] || ! prefix_complete "$template"; then
      echo "wine-run.sh: setting up the Wine prefix $template failed (wineboot status $setup):" >&2
      cat "$setup_log" >&2
      rm -rf "$template"
      exit 2
    fi
    touch "$template/.ready"
  fi
) 9>"$cache/wine-prefix.lock"

# Beside the template: hard links cannot cross file systems (a /tmp on tmpfs).
mkdir -p "$cache/runs"
run=$(mktemp -d "$cache/runs/run.XXXXXX")
export WINEPREFIX=$run/prefix
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  # Linux programs a test started through Wine (the simulated module, the null-modem pair,
  # busy loops that load the machine) and left running.
  for pidfile in "$WINEPREFIX"/sim*/pid "$WINEPREFIX"/pair*/pid "$WINEPREFIX"/load*/pid; do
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
# program ends with requests pending) goes to a log of its own, not into the test's output,
# unless it could not start.
if ! wineserver -p5 > "$run/wineserver.log" 2>&1; then
  echo "wine-run.sh: the Wine server of $WINEPREFIX did not start:" >&2
  cat "$run/wineserver.log" >&2
  exit 2
fi

status=0
wine "$program" "$@" || status=$?
if [ $status != 0 ]; then
  # With WINEDEBUG=-all a program that cannot be loaded ends without a word; its status names
  # the reason (the low byte of the NTSTATUS).
  case $status in
    53) why="a DLL it needs was not found (STATUS_DLL_NOT_FOUND); run with WINEDEBUG=err+module" ;;
    57) why="an entry point it needs is missing from a DLL (STATUS_ENTRYPOINT_NOT_FOUND)" ;;
    5) why="it crashed (access violation) or was denied access" ;;
    *) why="" ;;
  esac
  echo "wine-run.sh: $(basename "$program") ended with status $status${why:+: $why}" >&2
fi
exit $status
