# Both entry points install what is missing first (scripts/install-deps is instant when nothing is).
BUILD     := build
TESTBUILD := build-test
ASANBUILD := build-asan
TSANBUILD := build-tsan
RELBUILD  := build-release
FUZZBUILD := build-fuzz
DEBBUILD  := build-deb
# Seconds each fuzz target runs: in `make fuzz`, and as the short pass at the end of `make check`.
FUZZ_ZEIT      ?= 70
FUZZ_ZEIT_TEST ?= 20
JOBS      ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
# How make's own builds are made (README, "make test"): Ninja; mold as the linker where it is installed
# (scripts/install-deps installs it); libraries and test programs compiled in batches of source files.
LINKER    ?= $(if $(shell command -v mold),mold)
SCHNELL   := -DDERVO_UNITY=ON -DDERVO_LINKER=$(LINKER)
KONFIG    := scripts/konfiguriere
# Runs a tree's tests: those that mostly wait more at once than there are cores (scripts/teste).
TESTE     := scripts/teste
# The time of each phase, printed at the end of `make test` and `make check`.
ZEIT      := scripts/zeitnahme


.PHONY: all build test check fuzz fuzz-build demo deb deps format clean \
        konfig-test konfig-release konfig-asan konfig-tsan konfig-fuzz

all: build

deps:
	@scripts/install-deps

# The program and the dev server, optimised, without tests.
build: deps
	@$(KONFIG) $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDERVO_TESTS=OFF $(SCHNELL)
	@cmake --build $(BUILD) -j$(JOBS)

# What every change runs: one optimised build of the program, the dev server and the tests (warnings are
# errors), then every unit and end-to-end test against it.
test: ZEITEN := $(TESTBUILD)/make-test-zeiten.txt
test: deps
	@$(ZEIT) $(ZEITEN) --beginn
	@$(ZEIT) $(ZEITEN) "konfigurieren" $(MAKE) konfig-test
	@$(ZEIT) $(ZEITEN) "bauen" cmake --build $(TESTBUILD) -j$(JOBS)
	@$(ZEIT) $(ZEITEN) "alle Tests" $(TESTE) $(TESTBUILD)
	@echo "Zeiten von make test:"
	@$(ZEIT) $(ZEITEN) --summe

# What CI runs on every submission: the Release build, warnings as errors (optimisers warn where debug
# builds do not); then everything under AddressSanitizer and UndefinedBehaviorSanitizer, and all tests; then
# the tests of the parts that share state between threads once more under ThreadSanitizer; then every fuzz
# target for FUZZ_ZEIT_TEST seconds. The four build folders are configured at once, and the ThreadSanitizer
# and fuzz builds run beside the sanitizer tests and take what the tests leave of the cores. (Not at low
# priority: on a machine that others use too, a niced build starves.) Ends with the time of each phase.
check: ZEITEN := $(ASANBUILD)/make-check-zeiten.txt
check: deps
	@$(ZEIT) $(ZEITEN) --beginn
	@$(ZEIT) $(ZEITEN) "konfigurieren (4 Ordner)" $(MAKE) -j4 konfig-release konfig-asan konfig-tsan konfig-fuzz
	@$(ZEIT) $(ZEITEN) "Release bauen" cmake --build $(RELBUILD) -j$(JOBS)
	@$(ZEIT) $(ZEITEN) "ASan/UBSan bauen" cmake --build $(ASANBUILD) -j$(JOBS)
	@( $(ZEIT) $(ZEITEN) "TSan bauen (neben den Tests)" cmake --build $(TSANBUILD) -j$(JOBS) --target dervo_tsan_tests && \
	   $(ZEIT) $(ZEITEN) "Fuzz bauen (neben den Tests)" cmake --build $(FUZZBUILD) -j$(JOBS) --target dervo_fuzz ) & \
	  $(ZEIT) $(ZEITEN) "ASan/UBSan: alle Tests" $(TESTE) $(ASANBUILD); \
	  tests=$$?; wait $$!; bauten=$$?; [ $$tests -eq 0 ] && [ $$bauten -eq 0 ]
	@$(ZEIT) $(ZEITEN) "TSan: Thread-Tests" env TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSANBUILD) --output-on-failure --no-tests=error -j$(JOBS) -L tsan
	@$(ZEIT) $(ZEITEN) "Fuzz: $(FUZZ_ZEIT_TEST) s je Ziel" fuzz/lauf $(FUZZBUILD) $(FUZZ_ZEIT_TEST)
	@echo "Zeiten von make check:"
	@$(ZEIT) $(ZEITEN) --summe

# Release at -O2 without debug information (-g costs a third of the compile time), the test programs at -O0.
konfig-test:
	@$(KONFIG) $(TESTBUILD) -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "-DDERVO_TEST_OPTIONEN=-O0 -g0" $(SCHNELL)
konfig-release:
	@$(KONFIG) $(RELBUILD) -DCMAKE_BUILD_TYPE=Release -DDERVO_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
	  $(SCHNELL)
konfig-asan:
	@$(KONFIG) $(ASANBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
	  $(SCHNELL)
konfig-tsan:
	@$(KONFIG) $(TSANBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_TSAN=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON $(SCHNELL)
konfig-fuzz:
	@$(KONFIG) $(FUZZBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19 $(SCHNELL)

# The libFuzzer targets of fuzz/ (clang 19), only they and the libraries they read with.
fuzz-build: deps konfig-fuzz
	@cmake --build $(FUZZBUILD) -j$(JOBS) --target dervo_fuzz

# Every fuzz target for FUZZ_ZEIT seconds, as many at once as there are cores; findings in build-fuzz/fuzz-funde.
fuzz: fuzz-build
	@fuzz/lauf $(FUZZBUILD) $(FUZZ_ZEIT)

# Only what the demo runs: the program and the dev server.
demo: deps
	@$(KONFIG) $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDERVO_TESTS=OFF $(SCHNELL)
	@cmake --build $(BUILD) -j$(JOBS) --target dervo dervo-devserver dervo_handbuchseite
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
	@rm -rf $(BUILD) $(RELBUILD) $(TESTBUILD) $(ASANBUILD) $(TSANBUILD) $(FUZZBUILD) $(DEBBUILD)
