#!/usr/bin/env bash
# Builds the Qt libraries the Windows program needs (Core, Gui, Widgets, Sql, Test, the Windows
# platform plugin, the Windows styles, the offscreen plugin and the SQLite driver) for
# x86_64-w64-mingw32, from the source of Debian's own qt6-base, so the Windows program uses the
# same Qt version as the Linux one. Debian's Qt source carries no SQLite, so the driver is
# built on SQLite from Debian's own sqlite3 source, made into one file (the amalgamation) and
# linked into the driver. The result is cached, keyed by versions and options; with a warm
# cache this script only prints the prefix.
#
#   tools/windows/build-qt.sh            # prints the prefix of the built Qt
#
# Debian's source comes through apt with a private state and source list derived from the
# machine's own Debian entries; the machine's apt configuration is left untouched.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

QT_DEB_VERSION=6.4.2+dfsg-10
# The SQLite of the Linux build's libsqlite3-0.
SQLITE_DEB_VERSION=3.40.1-2+deb12u2
JOBS=${JOBS:-$(nproc)}
CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/sdtester
HOST_QT=/usr
# Everything that changes the result is part of the key.
QT_OPTIONS=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # Only what the tester and its tests use.
  -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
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
  # Qt SQL with the SQLite driver alone, on the SQLite built below.
  -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON
  -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_oci=OFF
  -DFEATURE_sql_db2=OFF -DFEATURE_sql_ibase=OFF
)
# SQLite as Qt's own bundled copy is built for its driver.
SQLITE_CFLAGS=(-O2 -DNDEBUG -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
  -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_RTREE -DSQLITE_OMIT_COMPLETE)
# The compiler is part of the key, so it is installed before the key is made.
# (tcl: SQLite's amalgamation is made by a Tcl script.)
"$HERE/../install-packages.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build \
  qt6-base-dev qt6-base-dev-tools xz-utils tcl gcc make >&2
KEY=$(printf '%s\n' "$QT_DEB_VERSION" "${QT_OPTIONS[@]}" "$SQLITE_DEB_VERSION" "${SQLITE_CFLAGS[@]}" \
      "$(x86_64-w64-mingw32-g++-posix -dumpversion 2>/dev/null)" | sha256sum | cut -c1-12)
PREFIX=$CACHE_ROOT/qt-$QT_DEB_VERSION-mingw64-$KEY
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

log() { echo "build-qt: $*" >&2; }

# The source of a Debian package, fetched and unpacked (with Debian's patches) into a folder
# of its own once: fetch_source PACKAGE VERSION FOLDER; prints the unpacked tree.
fetch_source() {
  local package=$1 version=$2 work=$3 src
  mkdir -p "$work"
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n1 || true)
  if [ -n "$src" ] && [ -f "$src/.unpacked" ]; then
    echo "$src"
    return
  fi
  # A private apt: the deb-src twins of the machine's own Debian entries.
  local apt=$work/apt
  rm -rf "$apt"; mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/etc"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q 'deb.debian.org\|debian' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" > "$apt/etc/$(basename "$f")"
  done
  touch "$apt/etc/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$apt/etc/sources.list" || true
  fi
  local opts=(-o Dir::State="$apt/state" -o Dir::Cache="$apt/cache" -o Dir::Etc::SourceList="$apt/etc/sources.list"
              -o Dir::Etc::SourceParts="$apt/etc" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  log "fetching the source of $package $version"
  apt-get "${opts[@]}" update -qq >&2
  (cd "$work" && apt-get "${opts[@]}" source -qq "$package=$version" >&2)
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n1)
  touch "$src/.unpacked"
  echo "$src"
}

WORK=$CACHE_ROOT/qt-src-$QT_DEB_VERSION
SRC=$(fetch_source qt6-base "$QT_DEB_VERSION" "$WORK")
SQLITE_SRC=$(fetch_source sqlite3 "$SQLITE_DEB_VERSION" "$CACHE_ROOT/sqlite-src-$SQLITE_DEB_VERSION")

started=$(date +%s)
# SQLite in one C file, made on this machine from the canonical source tree, then built for
# Windows into a static library in the prefix, where Qt's configure and the driver find it.
SQLITE_BUILD=$CACHE_ROOT/sqlite-src-$SQLITE_DEB_VERSION/build
if [ ! -f "$SQLITE_BUILD/sqlite3.c" ]; then
  log "making the SQLite amalgamation"
  rm -rf "$SQLITE_BUILD"; mkdir -p "$SQLITE_BUILD"
  (cd "$SQLITE_BUILD" && "$SQLITE_SRC/configure" --disable-tcl > configure.log 2>&1 && make sqlite3.c > make.log 2>&1) \
    || { tail -n 40 "$SQLITE_BUILD"/configure.log "$SQLITE_BUILD"/make.log >&2 2>/dev/null; exit 1; }
fi
mkdir -p "$PREFIX/include" "$PREFIX/lib"
x86_64-w64-mingw32-gcc-posix "${SQLITE_CFLAGS[@]}" -c "$SQLITE_BUILD/sqlite3.c" -o "$SQLITE_BUILD/sqlite3-mingw64.o"
rm -f "$PREFIX/lib/libsqlite3.a"
x86_64-w64-mingw32-ar rcs "$PREFIX/lib/libsqlite3.a" "$SQLITE_BUILD/sqlite3-mingw64.o"
cp "$SQLITE_BUILD/sqlite3.h" "$SQLITE_BUILD/sqlite3ext.h" "$PREFIX/include/"

BUILD=$WORK/build-$KEY
mkdir -p "$BUILD"
cp "$HERE/mingw64.cmake" "$BUILD/toolchain.cmake"
log "configuring (about a minute)"
cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$BUILD/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DQT_HOST_PATH="$HOST_QT" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DSQLite3_INCLUDE_DIR="$PREFIX/include" -DSQLite3_LIBRARY="$PREFIX/lib/libsqlite3.a" \
  -DBUILD_SHARED_LIBS=ON "${QT_OPTIONS[@]}" > "$BUILD/configure.log" 2>&1 \
  || { tail -n 40 "$BUILD/configure.log" >&2; exit 1; }
grep -q 'Using system provided SQLite .* yes' "$BUILD/configure.log" \
  || { echo "build-qt: Qt's configure did not take the SQLite built here:" >&2; grep -i sqlite "$BUILD/configure.log" >&2; exit 1; }
log "building Core, Gui, Widgets, Sql, Test and the plugins (some twenty minutes on two idle cores the first time)"
cmake --build "$BUILD" -j "$JOBS" > "$BUILD/build.log" 2>&1 || { tail -n 40 "$BUILD/build.log" >&2; exit 1; }
cmake --install "$BUILD" > "$BUILD/install.log" 2>&1 || { tail -n 40 "$BUILD/install.log" >&2; exit 1; }
log "done in $(( $(date +%s) - started )) s"
touch "$PREFIX/.complete"
echo "$PREFIX"
