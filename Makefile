# Both entry points install what is missing first (scripts/install-deps is instant when nothing is).
BUILD     := build
TESTBUILD := build-test
TSANBUILD := build-tsan
JOBS      ?= $(shell nproc)
MAKEFLAGS += --no-print-directory


.PHONY: all build test demo deps format clean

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
	@ctest --test-dir $(TESTBUILD) --output-on-failure -j$(JOBS)
	@cmake -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_TSAN=ON -DDERVO_WERROR=ON >/dev/null
	@cmake --build $(TSANBUILD) -j$(JOBS) --target dervo_tsan_tests
	@TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSANBUILD) --output-on-failure -j$(JOBS) -L tsan

demo: build
	@scripts/demo $(BUILD)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	@rm -rf $(BUILD) $(TESTBUILD) $(TSANBUILD)
