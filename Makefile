# Entry points: make (release build), make run, make test, make bench, make fuzz, make format, make tidy.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all release asan tsan clang run test bench fuzz format format-check tidy deps clean

all: release

deps:
	@bash scripts/deps.sh

release:
	@$(MAKE) --no-print-directory deps
	@[ -f build/release/CMakeCache.txt ] || cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

asan:
	@$(MAKE) --no-print-directory deps
	@[ -f build/asan/CMakeCache.txt ] || cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)

tsan:
	@$(MAKE) --no-print-directory deps
	@[ -f build/tsan/CMakeCache.txt ] || cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target tarvik test_search

# The release configuration built with clang++ beside GCC's, for the warnings and behaviour of a second compiler.
clang:
	@$(MAKE) --no-print-directory deps
	@[ -f build/clang/CMakeCache.txt ] || CXX=clang++ cmake -S . -B build/clang $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/clang -j $(JOBS)

run: release
	./build/release/tarvik -d 2 examples/first.fa examples/second.fa

test: release asan tsan clang
	cd build/release && ctest --output-on-failure -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)
	bash tests/e2e/tsan_check.sh build/tsan/tarvik
	./build/tsan/tests/search/test_search --gtest_filter='pool_fixture.scan_helpers_as_guests*'
	cd build/clang && ctest --output-on-failure -j $(JOBS)

bench:
	@$(MAKE) --no-print-directory deps
	@[ -f build/bench/CMakeCache.txt ] || cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTARVIK_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	bash bench/run.sh build/bench

# Each fuzz target for FUZZ_SECONDS seconds (default 60), built with clang in build/fuzz.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/fuzz.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

# The checks of .clang-tidy (naming, bugprone) over the sources, with the release build's compile commands.
tidy: release
	run-clang-tidy -p build/release -quiet -j $(JOBS) "$$PWD/src/"

clean:
	rm -rf build
