# Entry points: make (release build), make run, make test, make bench, make fuzz, make mutants, make format,
# make tidy.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Looked up when a build folder is first configured, after the dependencies are installed.
CMAKE_GEN = $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all release asan tsan clang run test bench fuzz mutants format format-check tidy deps clean

all: release

# The tools of the tests and checks too; `make run` installs only what building tarvik needs.
deps:
	@bash scripts/deps.sh test

# Configured again every time: a folder that `make run` configured before GoogleTest was installed gets its
# tests once it is.
release:
	@$(MAKE) --no-print-directory deps
	@if [ -f build/release/CMakeCache.txt ]; then cmake -S . -B build/release >/dev/null; \
	else cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release; fi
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

# The tarvik target alone, in the release folder, with the build dependencies only.
run:
	@bash scripts/deps.sh build
	@[ -f build/release/CMakeCache.txt ] || cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS) --target tarvik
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

# The mutation check of the seed-hit classification (scripts/mutants.sh): every mutant of its table must make
# the search tests fail. A few minutes; not part of make test.
mutants:
	@$(MAKE) --no-print-directory deps
	JOBS=$(JOBS) bash scripts/mutants.sh

format:
	@$(MAKE) --no-print-directory deps
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	@$(MAKE) --no-print-directory deps
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

# The checks of .clang-tidy (naming, bugprone) over the sources, with the release build's compile commands.
tidy: release
	run-clang-tidy -p build/release -quiet -j $(JOBS) "$$PWD/src/"

clean:
	rm -rf build
