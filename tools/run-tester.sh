#!/usr/bin/env bash
# Starts the tester. With a USB serial adapter present it runs the tester as it is, on the
# user's own settings. Without one (or with --demo) it runs the demo: the simulated SD
# module on a pseudo-terminal as COM1, and a copy of the tester with settings and port
# aliases of its own under <build>/demo, so nothing of the user's is touched.
set -euo pipefail
build=${1:-build}
mode=${2:-auto}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "make run: no display found (DISPLAY is not set); run it in a desktop session, or see 'make screenshot'." >&2
  exit 1
fi

tester="$build/app/sdtester"
if [ "$mode" = auto ] && { compgen -G "/dev/ttyUSB*" >/dev/null || compgen -G "/dev/ttyACM*" >/dev/null; }; then
  echo "Serial adapter found: starting the tester on your own settings ($tester)."
  exec "$tester"
fi

demo="$build/demo"
mkdir -p "$demo/config"
cp -f "$tester" "$demo/sdtester"
export XDG_CONFIG_HOME="$here/$demo/config"
rm -f "$demo/ready"
"$build/tools/sdsim/sdsim" --com 1 --ready-file "$demo/ready" &
sim=$!
stop_sim() { kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true; }
trap stop_sim EXIT
trap 'exit 130' INT TERM
for _ in $(seq 50); do
  [ -s "$demo/ready" ] && break
  kill -0 $sim 2>/dev/null || { echo "make run: the simulated module did not start" >&2; exit 1; }
  sleep 0.1
done
echo "Demo: the simulated SD module is COM1 for the tester copy in $demo."
echo "Unplug it with 'kill -USR1 $sim', plug it back with 'kill -USR2 $sim'."
"$demo/sdtester"
