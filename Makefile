# The two commands: `make demo` and `make test`. Everything else is a convenience.
BUILD      ?= build
ASAN_BUILD ?= build-asan
SAN_CXX    ?= clang++
RELEASE_BUILD ?= build-release
RELEASE_CXX   ?= g++
FUZZ_BUILD    ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# The sub-makes of the CMake build say nothing of the directories they enter.
MAKEFLAGS  += --no-print-directory
CMAKE_ARGS ?=
# The compiler of the default build: clang++ when it is installed (it builds the whole suite in
# about two thirds of g++'s processor time), g++ otherwise. `make test CXX=g++` chooses g++.
ifeq ($(origin CXX),default)
CXX := $(shell command -v clang++ >/dev/null 2>&1 && echo clang++ || echo g++)
endif

.PHONY: all build demo nbd-demo test release sanitize fuzz memcheck format format-check clean bench windows

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(CXX) $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The main job on its built-in default: each program in turn on the built-in machine.
demo: build
	tools/demo.sh $(BUILD)

# The bench's demo disk served over NBD by nbdkit through a driver build, read with nbdinfo and
# nbdcopy (needs nbdkit, nbdkit-plugin-dev and libnbd-bin).
nbd-demo: build
	tools/nbd_demo.sh $(BUILD)

# Configure, build and run every test, then check that the driver libraries stay freestanding.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	tools/check_freestanding.sh $(BUILD)

# `make release` and `make sanitize` build with their own compiler (RELEASE_CXX, SAN_CXX), not
# with CXX: given a CXX on the command line or in the environment, they say which one they use.
# $(call own_compiler,<target>,<variable>)
comma := ,
own_compiler = $(if $(filter command line environment,$(origin CXX)),$(if $(filter-out $($(2)),$(CXX)),@echo "make $(1): built with $(2)=$($(2))$(comma) not CXX=$(CXX) (make $(1) $(2)=$(CXX) chooses it)" >&2))

# The whole suite built as a release (-O3, no debug information) with RELEASE_CXX, then the check
# that the optimised driver libraries stay freestanding.
release:
	$(call own_compiler,release,RELEASE_CXX)
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(RELEASE_CXX) $(CMAKE_ARGS) >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target all benchmarks
	cd $(RELEASE_BUILD) && ctest --output-on-failure -j $(JOBS)
	tools/check_freestanding.sh $(RELEASE_BUILD)

# The whole suite again with address and undefined-behaviour sanitizers, built with clang
# (SAN_CXX).
sanitize:
	$(call own_compiler,sanitize,SAN_CXX)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPELLIX_SANITIZE=ON -DPELLIX_BENCH=OFF -DCMAKE_CXX_COMPILER=$(SAN_CXX) $(CMAKE_ARGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The fuzzers (tools/ci_extra.sh): built with clang and libFuzzer into $(FUZZ_BUILD), then each
# run for FUZZ_SECONDS (30) from its seeds. libFuzzer is clang's: there is no g++ fuzz build.
fuzz:
	@case "$(notdir $(CXX))" in *clang*) ;; *) if [ "$(filter command line environment,$(origin CXX))" ]; then echo "make fuzz: the fuzzers are built with clang++ only (libFuzzer is part of clang), not with CXX=$(CXX)" >&2; exit 1; fi ;; esac
	FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) tools/ci_extra.sh

# The suite under valgrind's memcheck (slow: minutes).
memcheck: build
	tools/memcheck.sh $(BUILD)

# The four drivers as Windows binaries in $(BUILD)/windows, and the sample floppy with them in
# $(BUILD)/windows/floppy; then the check of the binaries. Needs the mingw-w64 toolchain (any
# build makes them when it is installed; this target says so when it is not).
MINGW_PREFIX ?= i686-w64-mingw32
windows:
	@command -v $(MINGW_PREFIX)-g++ >/dev/null || { echo "make windows: the mingw-w64 toolchain is missing (apt-get install g++-mingw-w64-i686 mingw-w64-i686-dev)" >&2; exit 1; }
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(CXX) -DPELLIX_WINDOWS=ON $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target windows_drivers pellix_w9x_cardbus pellix_nt_cardbus pellix_w9x_pc16 pellix_nt_pc16
	tools/check_windows_binaries.sh $(BUILD)/windows $(BUILD) $(MINGW_PREFIX)-objdump $(MINGW_PREFIX)-nm

# The benchmarks (built only here and by `make release`), then each of them in turn.
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	tools/bench.sh $(BUILD)

format:
	git ls-files '*.h' '*.cpp' | xargs -r clang-format -i

format-check:
	git ls-files '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)
