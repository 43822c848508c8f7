#!/usr/bin/env bash
# Checks the Debian package as Debian's own tools see it: lintian with every tag shown
# (pedantic and experimental ones too) fails on any error, warning or information tag: a tag
# that is to stay goes into an override file the package installs as
# usr/share/lintian/overrides/sdtester, each entry under a comment giving its reason (there is
# none today). The AppStream data and the desktop entry pass their validators; the description
# and the AppStream data name exactly the programs the package installs.
# Usage: tools/lint-package.sh [build-dir]   (after make package)
set -euo pipefail
build=${1:-build}
shopt -s nullglob
debs=("$build"/sdtester_*.deb)
[ ${#debs[@]} = 1 ] || { echo "lint-package: expected one package in $build, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "lint-package: $*" >&2; exit 1; }

status=0
echo "lint-package: lintian $(basename "$deb")"
# lintian warns that it runs as root (CI runs as root); that line is no finding.
lintian -EvIL +pedantic --fail-on error,warning,info "$deb" 2> >(grep -v 'running with root privileges' >&2) || status=1

dpkg-deb -x "$deb" "$root"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[ ${#metainfo[@]} = 1 ] || fail "expected one AppStream file in usr/share/metainfo"
appstreamcli validate --no-net --pedantic --strict "${metainfo[0]}" || status=1
desktop-file-validate "$root/usr/share/applications/sdtester.desktop" || status=1

# The programs installed, named by the description and by the AppStream data.
installed=$(ls "$root/usr/bin" | sort)
described=$(dpkg-deb -f "$deb" Description | sed -n 's/^   \([A-Za-z0-9_]*\): .*/\1/p' | sort)
provided=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "${metainfo[0]}" | sort)
[ "$installed" = "$described" ] || { echo "lint-package: usr/bin holds $(echo $installed), the description names $(echo $described)" >&2; status=1; }
[ "$installed" = "$provided" ] || { echo "lint-package: usr/bin holds $(echo $installed), the AppStream data names $(echo $provided)" >&2; status=1; }

[ $status = 0 ] && echo "lint-package: passed" || echo "lint-package: FAILED" >&2
exit $status
