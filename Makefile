# Front door for building, running and testing. See README.md.
BUILD        ?= build
BUILD_ASAN   ?= build-asan
BUILD_FUZZ   ?= build-fuzz
BUILD_BENCH  ?= build-bench
JOBS         ?= $(shell nproc)
GENERATOR    := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
CMAKE_FLAGS  ?=
WERROR       := $(if $(CI),-DQUORVEL_WERROR=ON,)

# Headless test environment: no display, Qt's state kept in the build folder.
TEST_ENV = QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$(abspath $(1))/test-home/config \
           XDG_RUNTIME_DIR=$(abspath $(1))/test-home/runtime QTEST_FUNCTION_TIMEOUT=120000

# Runs the bench (arguments in $(1)), keeps its output beside its results file,
# then draws the chart and the markdown table into $(BENCH_RESULTS).
# The bench's own exit status is kept through the pipe.
BENCH_RESULTS ?= $(BUILD_BENCH)/results
PYTHON       ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
define BENCH_RUN
	mkdir -p $(BENCH_RESULTS)
	{ QT_QPA_PLATFORM=offscreen $(BUILD_BENCH)/bin/quorvel-bench $(1) --results $(BUILD_BENCH)/bench-results.json; \
	  echo $$? > $(BUILD_BENCH)/bench-status; } | tee $(BUILD_BENCH)/bench-output.txt
	$(PYTHON) bench/plot.py $(BUILD_BENCH)/bench-results.json --png $(BENCH_RESULTS)/speedups.png \
	    --markdown $(BENCH_RESULTS)/latest.md --log $(BUILD_BENCH)/bench-output.txt
	exit $$(cat $(BUILD_BENCH)/bench-status)
endef

.PHONY: all deps build run test sanitize fuzz-replay fuzz bench bench-short soak soak-asan format format-check clean

all: build

deps:
	scripts/install-deps run

build: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-demo $(BUILD)/bin/quorvel-demo

test:
	scripts/install-deps run test
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	mkdir -p -m 700 $(BUILD)/test-home/config $(BUILD)/test-home/runtime
	$(call TEST_ENV,$(BUILD)) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (clang).
sanitize:
	scripts/install-deps run test fuzz
	cmake -S . -B $(BUILD_ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	mkdir -p -m 700 $(BUILD_ASAN)/test-home/config $(BUILD_ASAN)/test-home/runtime
	$(call TEST_ENV,$(BUILD_ASAN)) ASAN_OPTIONS=detect_leaks=1 \
	    ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) -LE fuzz-replay

# Replays every fuzz corpus file (seeds, fixtures, findings) through the fuzz
# targets built with the sanitizers, without a fuzzing engine.
fuzz-replay:
	scripts/install-deps run test fuzz
	cmake -S . -B $(BUILD_ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	mkdir -p -m 700 $(BUILD_ASAN)/test-home/config $(BUILD_ASAN)/test-home/runtime
	$(call TEST_ENV,$(BUILD_ASAN)) ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) -L fuzz-replay

# Coverage-guided fuzzing with libFuzzer (not part of CI). See fuzz/README.md.
fuzz:
	scripts/install-deps run test fuzz
	cmake -S . -B $(BUILD_FUZZ) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON \
	    -DQUORVEL_LIBFUZZER=ON -DQUORVEL_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

bench:
	scripts/install-deps run bench
	cmake -S . -B $(BUILD_BENCH) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCH=ON \
	    -DQUORVEL_BUILD_TESTS=OFF $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	$(call BENCH_RUN,)

bench-short:
	scripts/install-deps run bench
	cmake -S . -B $(BUILD_BENCH) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_BENCH=ON \
	    -DQUORVEL_BUILD_TESTS=OFF $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	$(call BENCH_RUN,--short)

# 1000 ShowAnimation runs over good, corrupt, huge and missing files: RSS and
# descriptors from the release build; soak-asan: LeakSanitizer's verdict.
soak: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_SOAK=ON $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target quorvel-soak
	QT_QPA_PLATFORM=offscreen $(BUILD)/bin/quorvel-soak

soak-asan:
	scripts/install-deps run test fuzz
	cmake -S . -B $(BUILD_ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_SOAK=ON $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS) --target quorvel-soak
	QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 $(BUILD_ASAN)/bin/quorvel-soak

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ) $(BUILD_BENCH)
