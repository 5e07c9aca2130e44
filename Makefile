# Convenience entry points; everything real lives in CMake.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: setup build demo test test-asan fuzz bench deb clean

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The main job: visiontest on the bundled test data, headless.
demo: build
	mkdir -p testdata/results
	env -u DISPLAY $(BUILD)/selftest/visiontest

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite again, built with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer (settings and suppressions: tests/sanitize.cmake).
test-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISION_SANITIZE=ON -DVISION_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Each libFuzzer target for about a minute from its seed corpus (clang).
fuzz: setup
	bash tests/fuzz/run_fuzzers.sh

bench: build
	bash bench/run_all.sh $(BUILD)

# The Debian package of the libraries, headers, visiontest and the jar,
# installed under /usr (see the README).
deb: setup
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVISION_TESTS=OFF -DVISION_BENCH=OFF
	cmake --build build-deb -j $(JOBS)
	cd build-deb && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-deb
