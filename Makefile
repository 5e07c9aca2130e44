# SPDX-License-Identifier: Apache-2.0
# Convenience entry points; everything real lives in CMake.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: setup build demo test test-asan fuzz bench deb docs clean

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

# The API reference: Doxygen for the C++ headers into $(BUILD)/docs/cpp/html,
# Javadoc for vostrel into $(BUILD)/docs/java; fails on an undocumented
# public name.
docs: build
	cmake --build $(BUILD) --target docs

bench: build
	bash bench/run_all.sh $(BUILD)

# The Debian packages libvision1, libvision-dev, vision-tools and
# libvision-java (and -dbgsym packages of the debug information) in
# build-deb/, built for /usr with Debian's hardening flags (docs/packaging.md).
# MAINTAINER="Name <address>" names their maintainer (default: DEBFULLNAME
# and DEBEMAIL, else the git identity).
MAINTAINER ?=
deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb: setup
	CFLAGS="$$(dpkg-buildflags --get CFLAGS)" CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVISION_TESTS=OFF -DVISION_BENCH=OFF $(if $(MAINTAINER),"-DVISION_MAINTAINER=$(MAINTAINER)")
	cmake --build build-deb -j $(JOBS)
	bash packaging/make_debs.sh build-deb build-deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-deb
