# Both entry points install what is missing first (scripts/install-deps is instant when nothing is).
BUILD     := build
TESTBUILD := build-test
TSANBUILD := build-tsan
RELBUILD  := build-release
FUZZBUILD := build-fuzz
DEBBUILD  := build-deb
# Seconds each fuzz target runs: in `make fuzz`, and as the short pass at the end of `make test`.
FUZZ_ZEIT      ?= 70
FUZZ_ZEIT_TEST ?= 20
JOBS      ?= $(shell nproc)
MAKEFLAGS += --no-print-directory


.PHONY: all build test fuzz fuzz-build demo deb deps format clean

all: build

deps:
	@scripts/install-deps

# The program and the dev server, optimised, without tests.
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDERVO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The optimised build first, warnings as errors (optimisers warn where debug builds do not); then everything
# under AddressSanitizer and UndefinedBehaviorSanitizer, and all tests; then the tests of the
# parts that share state between threads once more under ThreadSanitizer.
test: deps
	@cmake -S . -B $(RELBUILD) -DCMAKE_BUILD_TYPE=Release -DDERVO_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
	@cmake --build $(RELBUILD) -j$(JOBS)
	@cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
	@cmake --build $(TESTBUILD) -j$(JOBS)
	@ctest --test-dir $(TESTBUILD) --output-on-failure --no-tests=error -j$(JOBS)
	@cmake -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_TSAN=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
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

# The Debian package, from a Release build of its own with Debian's hardening flags:
# build-deb/dervo_<version>_<arch>.deb. Only what the package holds is built (not the dev server). Its dervo
# leaves updates to the package manager: `dervo update` refuses.
deb: deps
	@cmake -S . -B $(DEBBUILD) -DCMAKE_BUILD_TYPE=Release -DDERVO_TESTS=OFF -DDERVO_PAKET=ON \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now" >/dev/null
	@cmake --build $(DEBBUILD) -j$(JOBS) --target dervo dervo_installation
	@cd $(DEBBUILD) && cpack -G DEB

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	@rm -rf $(BUILD) $(RELBUILD) $(TESTBUILD) $(TSANBUILD) $(FUZZBUILD) $(DEBBUILD)
