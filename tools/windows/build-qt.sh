#!/usr/bin/env bash
# Builds the Qt libraries the Windows program needs (Core, Gui, Widgets, Test, the Windows
# platform plugin, the Windows styles and the offscreen plugin) for x86_64-w64-mingw32, from
# the source of Debian's own qt6-base, so the Windows program uses the same Qt version as the
# Linux one. The result is cached, keyed by version and options; with a warm cache this
# script only prints the prefix.
#
#   tools/windows/build-qt.sh            # prints the prefix of the built Qt
#
# Debian's source comes through apt with a private state and source list derived from the
# machine's own Debian entries; the machine's apt configuration is left untouched.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

QT_DEB_VERSION=6.4.2+dfsg-10
JOBS=${JOBS:-$(nproc)}
CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/sdtester
HOST_QT=/usr
# Everything that changes the result is part of the key.
QT_OPTIONS=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # Only what the tester and its tests use.
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON -DFEATURE_widgets=ON
  # Debian's source lacks the third-party wintab.h the tablet support needs.
  -DFEATURE_tabletevent=OFF
  # The Direct2D platform plugin is a second Windows plugin the tester never loads. Gui builds
  # its DirectWrite 3 font database only together with it, so that goes too (the Windows
  # plugin then uses its GDI font database, its default anyway).
  -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  # Widgets, dialogs and document formats the tester never shows or writes: the graphics view
  # alone is a tenth of the Widgets module. (The date editor goes with the calendar, the undo
  # stack and its view with the undo command.)
  -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF -DFEATURE_calendarwidget=OFF -DFEATURE_wizard=OFF
  -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF -DFEATURE_undocommand=OFF -DFEATURE_columnview=OFF
  -DFEATURE_systemtrayicon=OFF -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF
  # The bundled copies: nothing of the target's own is there to link against.
  -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF -DFEATURE_jpeg=OFF -DFEATURE_icu=OFF
)
# The compiler is part of the key, so it is installed before the key is made.
"$HERE/../install-packages.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build \
  qt6-base-dev qt6-base-dev-tools xz-utils >&2
KEY=$(printf '%s\n' "$QT_DEB_VERSION" "${QT_OPTIONS[@]}" "$(x86_64-w64-mingw32-g++-posix -dumpversion 2>/dev/null)" \
      | sha256sum | cut -c1-12)
PREFIX=$CACHE_ROOT/qt-$QT_DEB_VERSION-mingw64-$KEY
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

log() { echo "build-qt: $*" >&2; }

WORK=$CACHE_ROOT/qt-src-$QT_DEB_VERSION
mkdir -p "$WORK"
SRC=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n1 || true)
if [ -z "$SRC" ] || [ ! -f "$SRC/.unpacked" ]; then
  # A private apt: the deb-src twins of the machine's own Debian entries.
  APT=$WORK/apt
  rm -rf "$APT"; mkdir -p "$APT/state/lists/partial" "$APT/cache/archives/partial" "$APT/etc"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q 'deb.debian.org\|debian' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" > "$APT/etc/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$APT/etc/sources.list" || true
  fi
  APT_OPTS=(-o Dir::State="$APT/state" -o Dir::Cache="$APT/cache" -o Dir::Etc::SourceList="$APT/etc/sources.list"
            -o Dir::Etc::SourceParts="$APT/etc" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  touch "$APT/etc/sources.list"
  log "fetching the source of qt6-base $QT_DEB_VERSION"
  apt-get "${APT_OPTS[@]}" update -qq >&2
  (cd "$WORK" && apt-get "${APT_OPTS[@]}" source -qq "qt6-base=$QT_DEB_VERSION" >&2)
  SRC=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
  touch "$SRC/.unpacked"
fi

BUILD=$WORK/build-$KEY
mkdir -p "$BUILD"
cp "$HERE/mingw64.cmake" "$BUILD/toolchain.cmake"
started=$(date +%s)
log "configuring (about a minute)"
cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$BUILD/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DQT_HOST_PATH="$HOST_QT" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON "${QT_OPTIONS[@]}" > "$BUILD/configure.log" 2>&1 \
  || { tail -n 40 "$BUILD/configure.log" >&2; exit 1; }
log "building Core, Gui, Widgets, Test and the plugins (about half an hour on two idle cores the first time)"
cmake --build "$BUILD" -j "$JOBS" > "$BUILD/build.log" 2>&1 || { tail -n 40 "$BUILD/build.log" >&2; exit 1; }
cmake --install "$BUILD" > "$BUILD/install.log" 2>&1 || { tail -n 40 "$BUILD/install.log" >&2; exit 1; }
log "done in $(( $(date +%s) - started )) s"
touch "$PREFIX/.complete"
echo "$PREFIX"
