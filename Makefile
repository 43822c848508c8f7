# The two everyday commands are `make run` and `make test`; both install what a fresh
# Debian machine lacks and build what is not built yet.
SHELL := /bin/bash
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
FUZZ_BUILD  ?= build-fuzz
BENCH_BUILD ?= build-bench
WIN_BUILD   ?= build-win
SDT_WERROR  ?= OFF
JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PREFIX      ?= /usr/local

PKGS := cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev \
        libbenchmark-dev libpugixml-dev clang libclang-rt-14-dev \
        fonts-dejavu-core fonts-liberation2 xvfb xauth \
        qt6-translations-l10n dpkg-dev desktop-file-utils shared-mime-info \
        libkf5syntaxhighlighting-tools help2man locales man-db \
        libqt6sql6-sqlite libqt6sql6-psql postgresql chromium

.PHONY: deps build run demo screenshot test test-asan test-tsan soak fuzz fuzz-smoke bench install package lint-package check-install clean \
        deps-windows windows test-windows

deps:
	@tools/install-packages.sh $(PKGS)

# The Windows build: a cross compiler, Wine to run its tests, socat for the null-modem pair
# the Windows simulator is tested on, and Tcl, which makes SQLite's one-file source for Qt's
# SQLite driver.
WIN_PKGS := g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 dpkg-dev socat tcl
deps-windows:
	@tools/install-packages.sh $(WIN_PKGS)

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DSDT_WERROR=$(SDT_WERROR)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@tools/run-tester.sh $(BUILD) auto

demo: build
	@tools/run-tester.sh $(BUILD) demo

# A picture of the window with its panels open and a few exchanges in the log.
screenshot: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/tools/screenshot/sdt_screenshot docs/window.png

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tester and the simulator under $(PREFIX) (bin/), with the desktop entry and icon
# (share/); sudo is used only when the prefix is not writable. DESTDIR works as usual.
install: build
	@sudo=""; target="$(DESTDIR)$(PREFIX)"; while [ ! -e "$$target" ]; do target=$$(dirname "$$target"); done; \
	[ -w "$$target" ] || sudo=sudo; \
	$$sudo env DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package: $(BUILD)/sdtester_<version>_<arch>.deb; install it with
# sudo apt-get install ./$(BUILD)/sdtester_*.deb
package: build
	cd $(BUILD) && cpack -G DEB

# Debian's checker and the desktop validators on the package (used by CI).
LINT_PKGS := lintian appstream desktop-file-utils
lint-package: package
	@tools/install-packages.sh $(LINT_PKGS)
	tools/lint-package.sh $(BUILD)

# Package and install tree installed, started and ended with SIGTERM (used by CI).
check-install: build
	tools/check-install.sh $(BUILD)

# The long session: 10,000 exchanges with the module unplugged and plugged back 100 times in the
# window's own port settings (every test run has a short form of it).
SOAK_EXCHANGES ?= 10000
SOAK_CYCLES    ?= 100
soak: build
	cd $(BUILD) && SDT_SOAK_EXCHANGES=$(SOAK_EXCHANGES) SDT_SOAK_CYCLES=$(SOAK_CYCLES) QT_QPA_PLATFORM=offscreen \
	  LC_ALL=C.UTF-8 tests/app_window/app_window_tests --gtest_filter='Soak.*'

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSDT_SANITIZE=ON -DSDT_WERROR=$(SDT_WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The programs whose tests run threads (port, link, window, serial devices) under
# ThreadSanitizer; the rest of the tests are single-threaded and stay out to keep CI short.
# The port component's own programs and the sequence runner paint nothing and run with no
# suppressions at all, so a race of ours cannot hide behind a library's entry; only the window
# tests keep the Qt and GLib entries of tests/tsan.supp.
TSAN_OWN      := comm_tests comm_usb_thread_tests app_tests platform_serial_tests app_sequence_tests sdt_sequence
TSAN_OWN_REGEX := comm_tests|comm_usb_thread_tests|app_tests|platform_serial_tests|app_sequence_tests
TSAN_WINDOW   := app_window_tests app_sequence_window_tests
TSAN_WINDOW_REGEX := app_window_tests|app_sequence_window_tests
TSAN_OPTS     := halt_on_error=1 second_deadlock_stack=1
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSDT_TSAN=ON -DSDT_WERROR=$(SDT_WERROR)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_OWN) $(TSAN_WINDOW)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="$(TSAN_OPTS)" \
	  ctest --output-on-failure -j $(JOBS) -R '^($(TSAN_OWN_REGEX))$$'
	cd $(TSAN_BUILD) && TSAN_OPTIONS="$(TSAN_OPTS) suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -R '^($(TSAN_WINDOW_REGEX))$$'

fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSDT_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# A short run of every fuzz target over its seed corpus; used by CI.
fuzz-smoke: fuzz
	@set -e -o pipefail; for t in $(FUZZ_BUILD)/fuzz/*/fuzz_*; do \
	  [ -f "$$t" ] && [ -x "$$t" ] || continue; name=$$(basename $$t); area=$$(basename $$(dirname $$t)); \
	  corpus=$$(mktemp -d); cp -r fuzz/$$area/corpus_$${name#fuzz_}/. $$corpus/ 2>/dev/null || true; \
	  dict=""; [ -f fuzz/$$area/$${name#fuzz_}.dict ] && dict="-dict=fuzz/$$area/$${name#fuzz_}.dict"; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$t $$dict -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $$corpus 2>&1 | tail -n 12; \
	  rm -rf $$corpus; \
	done

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSDT_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@status=0; for b in $(BENCH_BUILD)/bench/*/bench_*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  echo "== $$b"; "$$b" || { rc=$$?; echo "== $$b failed (status $$rc)" >&2; status=1; }; \
	done; exit $$status

# The Windows program, cross-built with Qt for Windows (built from Debian's Qt source once and
# cached; the first time takes long, see the README): $(WIN_BUILD)/sdtester-win64.zip.
windows: deps deps-windows
	@qt=$$(tools/windows/build-qt.sh) && \
	if [ -f $(WIN_BUILD)/CMakeCache.txt ] && ! grep -q "^SDT_QT_PREFIX:[A-Z]*=$$qt$$" $(WIN_BUILD)/CMakeCache.txt; then \
	  echo "make windows: a Qt built with other options, configuring $(WIN_BUILD) afresh"; \
	  rm -f $(WIN_BUILD)/CMakeCache.txt; \
	fi && \
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tools/windows/mingw64.cmake -DSDT_QT_PREFIX=$$qt \
	  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
	  -DSDT_WERROR=$(SDT_WERROR) -DSDT_LINUX_SDSIM=$(CURDIR)/$(BUILD)/tools/sdsim/sdsim
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The Windows test programs under Wine, each in a Wine prefix of its own; the COM port tests
# talk to the Linux build of the simulated module through a COM port of that prefix.
test-windows: windows $(BUILD)/build.ninja
	cmake --build $(BUILD) --target sdsim_module -j $(JOBS)
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WIN_BUILD)
