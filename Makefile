# Both entry points install what is missing first (scripts/install-deps is instant when nothing is).
BUILD     := build
TESTBUILD := build-test
TSANBUILD := build-tsan
FUZZBUILD := build-fuzz
# Seconds each fuzz target runs: in `make fuzz`, and as the short pass at the end of `make test`.
FUZZ_ZEIT      ?= 70
FUZZ_ZEIT_TEST ?= 20
JOBS      ?= $(shell nproc)
MAKEFLAGS += --no-print-directory


.PHONY: all build test fuzz fuzz-build demo deps format clean

all: build

deps:
	@scripts/install-deps

# The program and the dev server, optimised, without tests.
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDERVO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# Everything under AddressSanitizer and UndefinedBehaviorSanitizer, then all tests; then the tests of the
# parts that share state between threads once more under ThreadSanitizer.
test: deps
	@cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_SANITIZE=ON -DDERVO_WERROR=ON >/dev/null
	@cmake --build $(TESTBUILD) -j$(JOBS)
	@ctest --test-dir $(TESTBUILD) --output-on-failure --no-tests=error -j$(JOBS)
	@cmake -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_TSAN=ON -DDERVO_WERROR=ON >/dev/null
	@cmake --build $(TSANBUILD) -j$(JOBS) --target dervo_tsan_tests
	@TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSANBUILD) --output-on-failure --no-tests=error -j$(JOBS) -L tsan
	@$(MAKE) fuzz-build
	@fuzz/lauf $(FUZZBUILD) $(FUZZ_ZEIT_TEST)

# The libFuzzer targets of fuzz/ (clang 19), only they and the libraries they read with.
fuzz-build: deps
	@cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
	@cmake --build $(FUZZBUILD) -j$(JOBS) --target dervo_fuzz

# Every fuzz target for FUZZ_ZEIT seconds, as many at once as there are cores; findings in build-fuzz/fuzz-funde.
fuzz: fuzz-build
	@fuzz/lauf $(FUZZBUILD) $(FUZZ_ZEIT)

demo: build
	@scripts/demo $(BUILD)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	@rm -rf $(BUILD) $(TESTBUILD) $(TSANBUILD) $(FUZZBUILD)
