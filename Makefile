# SPDX-License-Identifier: MIT
# Front door for building, running and testing. See README.md.
BUILD        ?= build
BUILD_ASAN   ?= build-asan
BUILD_TSAN   ?= build-tsan
BUILD_FUZZ   ?= build-fuzz
BUILD_BENCH  ?= build-bench
BUILD_PACKAGE ?= build-package
JOBS         ?= $(shell nproc)
# A new build folder gets Ninja when it is there; an existing one keeps the
# generator it was configured with (by these targets or by hand).
DEFAULT_GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo Unix Makefiles)
GENERATOR     = -G "$(or $(shell sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(1)/CMakeCache.txt 2>/dev/null),$(DEFAULT_GENERATOR))"
CMAKE_FLAGS  ?=
WERROR       := $(if $(CI),-DQUORVEL_WERROR=ON,)
CONFIGURE     = cmake -S . -B $(BUILD) $(call GENERATOR,$(BUILD)) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(CMAKE_FLAGS)

# Headless test environment: no display, Qt's state kept in the build folder.
TEST_ENV = QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$(abspath $(1))/test-home/config \
           XDG_RUNTIME_DIR=$(abspath $(1))/test-home/runtime QTEST_FUNCTION_TIMEOUT=120000

# Runs the bench (arguments in $(1)), keeps its output beside its results file,
# then draws the chart and the markdown table into $(BENCH_RESULTS), and
# lists last the goals the run missed (bench/goals.py).
# The bench's own exit status is kept through the pipe.
BENCH_RESULTS ?= $(BUILD_BENCH)/results
PYTHON       ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
define BENCH_RUN
	mkdir -p $(BENCH_RESULTS)
	{ QT_QPA_PLATFORM=offscreen $(BUILD_BENCH)/bin/quorvel-bench $(1) --results $(BUILD_BENCH)/bench-results.json; \
	  echo $$? > $(BUILD_BENCH)/bench-status; } | tee $(BUILD_BENCH)/bench-output.txt
	$(PYTHON) bench/plot.py $(BUILD_BENCH)/bench-results.json --png $(BENCH_RESULTS)/speedups.png \
	    --scaling-png $(BENCH_RESULTS)/scaling.png \
	    --markdown $(BENCH_RESULTS)/latest.md --log $(BUILD_BENCH)/bench-output.txt
	$(PYTHON) bench/goals.py $(BUILD_BENCH)/bench-output.txt $(if $(filter --short,$(1)),--ci)
	@exit $$(cat $(BUILD_BENCH)/bench-status)
endef

.PHONY: all deps build run screenshot test consumers docs sanitize tsan fuzz-replay fuzz bench bench-short soak soak-asan format format-check tidy clean package package-check

# Where there is no display, `make run` stops at once with one line.
ifneq ($(filter run,$(MAKECMDGOALS)),)
ifeq ($(DISPLAY)$(WAYLAND_DISPLAY)$(QT_QPA_PLATFORM),)
$(error no display (DISPLAY and WAYLAND_DISPLAY are unset): `make screenshot` writes a PNG of the demo playing, or run it on a virtual display with `scripts/install-deps screen && xvfb-run -a make run`)
endif
endif

all: build

deps:
	scripts/install-deps run

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# The library and the demo only.
run: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target quorvel-demo
	scripts/run-demo $(BUILD)/bin/quorvel-demo

# A PNG of the demo playing its example, on a virtual X display.
SCREENSHOT ?= $(BUILD)/demo.png
screenshot:
	scripts/install-deps run screen
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target quorvel-demo
	scripts/screenshot $(BUILD)/bin/quorvel-demo $(SCREENSHOT)

test:
	scripts/install-deps run test
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	mkdir -p -m 700 $(BUILD)/test-home/config $(BUILD)/test-home/runtime
	$(call TEST_ENV,$(BUILD)) ctest --test-dir $(BUILD) --output-on-failure --timeout 300 -j $(JOBS)

# The library as other programs use it: installed (find_package), as a
# subproject (add_subdirectory), through pkg-config; see scripts/check-consumers.
consumers: build
	JOBS=$(JOBS) scripts/check-consumers $(BUILD)

# The API reference of the public headers: $(BUILD)/docs/html/index.html.
docs:
	scripts/install-deps run docs
	$(CONFIGURE)
	cmake --build $(BUILD) --target quorvel_docs

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (clang).
sanitize:
	scripts/install-deps run test fuzz
	cmake -S . -B $(BUILD_ASAN) $(call GENERATOR,$(BUILD_ASAN)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	mkdir -p -m 700 $(BUILD_ASAN)/test-home/config $(BUILD_ASAN)/test-home/runtime
	$(call TEST_ENV,$(BUILD_ASAN)) ASAN_OPTIONS=detect_leaks=1 \
	    ctest --test-dir $(BUILD_ASAN) --output-on-failure --timeout 600 -j $(JOBS) -LE fuzz-replay

# Replays every fuzz corpus file (seeds, fixtures, findings) through the fuzz
# targets built with the sanitizers, without a fuzzing engine.
fuzz-replay:
	scripts/install-deps run test fuzz
	cmake -S . -B $(BUILD_ASAN) $(call GENERATOR,$(BUILD_ASAN)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	mkdir -p -m 700 $(BUILD_ASAN)/test-home/config $(BUILD_ASAN)/test-home/runtime
	$(call TEST_ENV,$(BUILD_ASAN)) ctest --test-dir $(BUILD_ASAN) --output-on-failure --timeout 600 -j $(JOBS) -L fuzz-replay

# The engine, widget and fuzz-replay tests under ThreadSanitizer (clang), in
# a build of their own; tests/tsan.supp names the reports inside Qt's own
# libraries that are left out, each with its reason. Qt's libraries are not
# built with ThreadSanitizer, so their own locks are invisible to it: memory
# that Qt allocates on the GUI thread and frees on one of its pooled threads
# (the raster engine's image work) looked like a race.
# ignore_noninstrumented_modules leaves out what they do themselves.
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$(abspath tests/tsan.supp)"
tsan:
	scripts/install-deps run test fuzz
	cmake -S . -B $(BUILD_TSAN) $(call GENERATOR,$(BUILD_TSAN)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_TSAN=ON -DQUORVEL_BUILD_FUZZ=ON \
	    -DQUORVEL_BUILD_DEMO=OFF -DQUORVEL_BUILD_TOOLS=OFF $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target quorvel_tests_core quorvel_tests_player quorvel_fuzzers
	mkdir -p -m 700 $(BUILD_TSAN)/test-home/config $(BUILD_TSAN)/test-home/runtime
	$(call TEST_ENV,$(BUILD_TSAN)) $(TSAN_ENV) \
	    ctest --test-dir $(BUILD_TSAN) --output-on-failure --timeout 1500 -j $(JOBS) -L '^(core|player|fuzz-replay)$$'

# Coverage-guided fuzzing with libFuzzer (not part of CI). See fuzz/README.md.
fuzz:
	scripts/install-deps run test fuzz
	cmake -S . -B $(BUILD_FUZZ) $(call GENERATOR,$(BUILD_FUZZ)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON \
	    -DQUORVEL_LIBFUZZER=ON -DQUORVEL_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

bench:
	scripts/install-deps run bench
	cmake -S . -B $(BUILD_BENCH) $(call GENERATOR,$(BUILD_BENCH)) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCH=ON \
	    -DQUORVEL_BUILD_TESTS=OFF $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	$(call BENCH_RUN,)

bench-short:
	scripts/install-deps run bench
	cmake -S . -B $(BUILD_BENCH) $(call GENERATOR,$(BUILD_BENCH)) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCH=ON \
	    -DQUORVEL_BUILD_TESTS=OFF $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	$(call BENCH_RUN,--short)

# 1000 ShowAnimation runs over good, corrupt, huge and missing files: RSS and
# descriptors from the release build; soak-asan: LeakSanitizer's verdict.
soak: deps
	cmake -S . -B $(BUILD) $(call GENERATOR,$(BUILD)) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_SOAK=ON $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target quorvel-soak
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/quorvel-soak

soak-asan:
	scripts/install-deps run test fuzz
	cmake -S . -B $(BUILD_ASAN) $(call GENERATOR,$(BUILD_ASAN)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_SOAK=ON $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS) --target quorvel-soak
	QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 $(BUILD_ASAN)/bin/quorvel-soak

# Debian packages of the library, its development files, the demo and the
# tools (and of each plugin the build makes) in $(BUILD_PACKAGE)/packages,
# checked by lintian; scripts/check-packages installs and tries them.
package:
	scripts/install-deps run docs package
	cmake -S . -B $(BUILD_PACKAGE) $(call GENERATOR,$(BUILD_PACKAGE)) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_RPATH=ON -DQUORVEL_BUILD_TESTS=OFF \
	    -DQUORVEL_BUILD_DOCS=ON -DQUORVEL_PACKAGE=ON -DCMAKE_INSTALL_DOCDIR=share/doc/libquorvel-dev \
	    -DQUORVEL_QMAKE_MODULE_DIR=$$(qmake6 -query QT_HOST_DATA)/mkspecs/modules $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_PACKAGE) -j $(JOBS)
	rm -rf $(BUILD_PACKAGE)/packages
	cd $(BUILD_PACKAGE) && cpack -G DEB
	lintian --fail-on error $(BUILD_PACKAGE)/packages/*.deb

package-check: package
	scripts/install-deps run package screen
	scripts/check-packages $(BUILD_PACKAGE)/packages

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# clang-tidy (.clang-tidy) on the engine's sources, warnings as errors, over
# the compile commands of the test build.
tidy:
	scripts/install-deps run test tidy
	$(CONFIGURE)
	run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet '$(CURDIR)/(player|commands|app|tools)/.*\.cpp$$'

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ) $(BUILD_BENCH) $(BUILD_PACKAGE)
