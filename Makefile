# zarvo's front door. `make demo` and `make test` do all the set-up.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BUILD := build
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
FUZZ_BUILD := build-fuzz
WERROR ?= ON
# Sources compiled in batches: quicker clean builds (see CMakeLists.txt).
UNITY ?= ON

PREFIX ?= /usr/local
UNITDIR ?= /etc/systemd/system

.PHONY: all setup configure build install test lint unit integration asan tsan tsan-test tsan-integration fuzz fuzz-smoke bench soak demo clean format

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DZARVO_WERROR=$(WERROR) -DZARVO_UNITY=$(UNITY) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: setup configure
	cmake --build $(BUILD) -j $(JOBS)

# The binary in $(PREFIX)/bin, the system service's unit pointing at it, and
# an example of its environment file where none is yet. With DESTDIR for a
# staged install (a package): nothing is started or reloaded.
install: build
	install -D -m 0755 $(BUILD)/bin/zarvo $(DESTDIR)$(PREFIX)/bin/zarvo
	install -d $(DESTDIR)$(UNITDIR)
	sed 's|@BINDIR@|$(PREFIX)/bin|' dist/zarvo.service.in > $(DESTDIR)$(UNITDIR)/zarvo.service
	chmod 0644 $(DESTDIR)$(UNITDIR)/zarvo.service
	test -e $(DESTDIR)/etc/default/zarvo || install -D -m 0640 dist/zarvo.env $(DESTDIR)/etc/default/zarvo

# Every test: the quick checks first, the whole suite on the normal build, the
# unit tests again under AddressSanitizer + UBSan, the race tests and the
# end-to-end tests under ThreadSanitizer, and a short run of every fuzz
# target.
test: lint build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) --no-print-directory asan-test
	$(MAKE) --no-print-directory tsan-test
	$(MAKE) --no-print-directory tsan-integration
	$(MAKE) --no-print-directory fuzz-smoke

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

integration: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L integration

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DZARVO_SANITIZE=asan \
	  -DZARVO_WERROR=$(WERROR) -DZARVO_UNITY=$(UNITY) -DZARVO_SIM=OFF -DZARVO_BENCH=OFF $(CMAKE_FLAGS)

asan: setup $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests

asan-test: asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L unit --timeout 300

# ThreadSanitizer runs only the tests labelled "race".
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DZARVO_SANITIZE=tsan \
	  -DZARVO_WERROR=$(WERROR) -DZARVO_UNITY=$(UNITY) -DZARVO_SIM=OFF -DZARVO_BENCH=OFF $(CMAKE_FLAGS)

tsan: setup $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target race_tests

tsan-test: tsan
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -L race --timeout 300 --no-tests=ignore

# The tests labelled integration with zarvo and the tests built with
# ThreadSanitizer, against the normal build's etsim. A race reported by a
# test or by a zarvo it runs fails that test (zarvo's standard error is
# checked when the test ends, and exitcode makes the report fail a test
# binary); the tests' waits are stretched for the slower binary.
TSAN_OPTIONS_INTEGRATION ?= halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4
TSAN_TIME_SCALE ?= 4
tsan-integration: build $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target integration_tests
	TSAN_OPTIONS="$(TSAN_OPTIONS_INTEGRATION)" ZARVO_TEST_TIME_SCALE=$(TSAN_TIME_SCALE) \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L integration -LE soak --timeout 900

$(FUZZ_BUILD)/build.ninja:
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
	  -DZARVO_SANITIZE=fuzzer -DZARVO_FUZZ=ON -DZARVO_UNITY=$(UNITY) -DZARVO_SIM=OFF -DZARVO_BENCH=OFF -DBUILD_TESTING=OFF $(CMAKE_FLAGS)

fuzz-build: setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# A short run of each fuzz target from its seed corpus (part of `make test`).
fuzz-smoke: fuzz-build
	@scripts/fuzz $(FUZZ_BUILD) 20

# Longer runs.
fuzz: fuzz-build
	@scripts/fuzz $(FUZZ_BUILD) 600

# An hour of zarvo serve against etsim: crashes, handovers, API traffic,
# bans; the figures are printed at the end.
soak: build
	ZARVO_SOURCE_DIR=$(CURDIR) ZARVO_ETSIM=$(BUILD)/bin/etsim ZARVO_BIN=$(BUILD)/bin/zarvo \
	  $(BUILD)/tests/soak_run --minutes $${SOAK_MINUTES:-60}

bench: build
	@scripts/bench $(BUILD)

demo: build
	@scripts/demo $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

# The formatting of every tracked C and C++ file (Debian's clang-format 14)
# and the components' includes against their declared dependencies.
lint:
	clang-format --dry-run --Werror $$(git ls-files '*.c' '*.cc' '*.h' '*.cpp' '*.hpp')
	scripts/layering

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
