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
# How make's own builds are made (README, "make test"): Ninja; mold as the linker where it is installed
# (scripts/install-deps installs it); libraries and test programs compiled in batches of source files.
LINKER    ?= $(if $(shell command -v mold),mold)
SCHNELL   := -DDERVO_UNITY=ON -DDERVO_LINKER=$(LINKER)
KONFIG    := scripts/konfiguriere
# The time of each phase of `make test`, printed at its end.
ZEITEN    := $(TESTBUILD)/make-test-zeiten.txt
ZEIT      := scripts/zeitnahme $(ZEITEN)


.PHONY: all build test fuzz fuzz-build demo deb deps format clean \
        konfig-release konfig-asan konfig-tsan konfig-fuzz

all: build

deps:
	@scripts/install-deps

# The program and the dev server, optimised, without tests.
build: deps
	@$(KONFIG) $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDERVO_TESTS=OFF $(SCHNELL)
	@cmake --build $(BUILD) -j$(JOBS)

# The optimised build first, warnings as errors (optimisers warn where debug builds do not); then everything
# under AddressSanitizer and UndefinedBehaviorSanitizer, and all tests; then the tests of the parts that share
# state between threads once more under ThreadSanitizer; then every fuzz target for FUZZ_ZEIT_TEST seconds.
# The four build folders are configured at once, and the ThreadSanitizer and fuzz builds run beside the
# sanitizer tests and take what the tests leave of the cores. (Not at low priority: on a machine that others
# use too, a niced build starves.) Ends with the time of each phase.
test: deps
	@$(ZEIT) --beginn
	@$(ZEIT) "konfigurieren (4 Ordner)" $(MAKE) -j4 konfig-release konfig-asan konfig-tsan konfig-fuzz
	@$(ZEIT) "Release bauen" cmake --build $(RELBUILD) -j$(JOBS)
	@$(ZEIT) "ASan/UBSan bauen" cmake --build $(TESTBUILD) -j$(JOBS)
	@( $(ZEIT) "TSan bauen (neben den Tests)" cmake --build $(TSANBUILD) -j$(JOBS) --target dervo_tsan_tests && \
	   $(ZEIT) "Fuzz bauen (neben den Tests)" cmake --build $(FUZZBUILD) -j$(JOBS) --target dervo_fuzz ) & \
	  $(ZEIT) "ASan/UBSan: alle Tests" ctest --test-dir $(TESTBUILD) --output-on-failure --no-tests=error -j$(JOBS); \
	  tests=$$?; wait $$!; bauten=$$?; [ $$tests -eq 0 ] && [ $$bauten -eq 0 ]
	@$(ZEIT) "TSan: Thread-Tests" env TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSANBUILD) --output-on-failure --no-tests=error -j$(JOBS) -L tsan
	@$(ZEIT) "Fuzz: $(FUZZ_ZEIT_TEST) s je Ziel" fuzz/lauf $(FUZZBUILD) $(FUZZ_ZEIT_TEST)
	@echo "Zeiten von make test:"
	@$(ZEIT) --summe

konfig-release:
	@$(KONFIG) $(RELBUILD) -DCMAKE_BUILD_TYPE=Release -DDERVO_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
	  $(SCHNELL)
konfig-asan:
	@$(KONFIG) $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DDERVO_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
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
	@rm -rf $(BUILD) $(RELBUILD) $(TESTBUILD) $(TSANBUILD) $(FUZZBUILD) $(DEBBUILD)
