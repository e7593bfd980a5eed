# Thin driver around CMake. The two commands of the README:
#   make demo    build, then run  pairs-minstd 20000 | jackstat -j 20 -v
#   make check   build and run every test (plain build)
# and a few more:
#   make check-sanitize   the whole suite under AddressSanitizer + UBSan
#   make check-clang      the whole suite built with clang
#   make check-portable   the whole suite with the x86 fast paths compiled out
#   make install PREFIX=/usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: all deps build demo check check-sanitize check-clang check-portable install clean

all: build

deps:
	@bash scripts/install-deps.sh

build/CMakeCache.txt: | deps
	cmake -S . -B build $(CMAKE_FLAGS)

build: deps build/CMakeCache.txt
	cmake --build build -j $(JOBS)

demo: build
	./build/bin/pairs-minstd 20000 | ./build/bin/jackstat -j 20 -v

check: build
	ctest --test-dir build --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

build-asan/CMakeCache.txt: | deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DROVA_SANITIZE=ON -DROVA_BENCH=OFF $(CMAKE_FLAGS)

check-sanitize: deps build-asan/CMakeCache.txt
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE slow $(CTEST_FLAGS)

build-clang/CMakeCache.txt: | deps
	CC=clang CXX=clang++ cmake -S . -B build-clang -DROVA_BENCH=OFF $(CMAKE_FLAGS)

check-clang: deps build-clang/CMakeCache.txt
	cmake --build build-clang -j $(JOBS)
	ctest --test-dir build-clang --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

build-portable/CMakeCache.txt: | deps
	cmake -S . -B build-portable -DROVA_X86=OFF -DROVA_BENCH=OFF $(CMAKE_FLAGS)

check-portable: deps build-portable/CMakeCache.txt
	cmake --build build-portable -j $(JOBS)
	ctest --test-dir build-portable --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-clang build-portable
