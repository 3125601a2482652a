# The two commands of the README: `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEB_BUILD  ?= build-deb
# `make install`: where the programs go (bin/, share/man, share/doc/kelvarin
# under PREFIX), and a staging root for packagers.
PREFIX     ?= /usr/local
DESTDIR    ?=
# Seconds of fuzzing per target for `make fuzz`.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = emulator telnet pipeline records record_text settings dropfile startup vt_profile \
  figures_text figures_enigma figures_synchronet figures_mystic
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Pinned: another version formats and checks differently.
CLANG_FORMAT ?= $(shell command -v clang-format-14 || echo clang-format)
CLANG_TIDY   ?= $(shell command -v clang-tidy-14 || echo clang-tidy)

.PHONY: all demo test build asan-build bench lint clean fuzz fuzz-build fuzz-replay install deb packages

all: build

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The Debian packages the tests need, installed when missing
# (tools/install-packages, which names them when it cannot install).
packages:
	tools/install-packages test

$(ASAN_BUILD)/build.ninja: | packages
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARIN_SANITIZE=ON -DKELVARIN_BENCH=OFF

# Configured every time with the tests and benchmarks on, so a tree that
# `make demo` made without them gets them; GoogleTest missing is an error
# here, never a build without tests.
build: packages
	$(CONFIGURE) -DKELVARIN_TESTS=ON -DKELVARIN_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

asan-build: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# ctest lists a skipped test without its reason: skip-reasons says it, and
# fails the run for a skip that gives none.
test: build asan-build
	cd $(BUILD) && { ctest --no-tests=error --output-on-failure -j $(JOBS) --output-junit ctest-results.xml; \
	  code=$$?; $(CURDIR)/tools/skip-reasons ctest-results.xml || code=1; exit $$code; }
	cd $(ASAN_BUILD) && { ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --no-tests=error --output-on-failure -j $(JOBS) --output-junit ctest-results.xml; \
	  code=$$?; $(CURDIR)/tools/skip-reasons ctest-results.xml || code=1; exit $$code; }

# Only the door and the host-file tool: a fresh tree is configured without
# the tests and benchmarks, so neither library is needed to see the screen;
# a tree that has them keeps them.
demo:
	tools/install-packages demo
	test -f $(BUILD)/build.ninja || $(CONFIGURE) -DKELVARIN_TESTS=OFF -DKELVARIN_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target kelvarin kelvarin-hostfile
	./examples/run-demo $(BUILD)

# What the tree has built, installed under PREFIX (inside DESTDIR when set).
# A fresh tree is configured as for `make demo`; the man pages and the
# screenshot tool come along when scdoc and libansilove are there.
install:
	test -f $(BUILD)/build.ninja || $(CONFIGURE) -DKELVARIN_TESTS=OFF -DKELVARIN_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, from a tree of its own without the tests, then
# lintian on it (errors fail; its warnings are shown).
deb:
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARIN_TESTS=OFF -DKELVARIN_BENCH=OFF
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	if command -v lintian >/dev/null; then lintian --fail-on error $(DEB_BUILD)/kelvarin_*.deb; fi

# The fuzz targets need clang and libFuzzer: a tree of their own, without
# LTO (the optimised build's objects are GCC's).
fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DKELVARIN_FUZZ=ON -DKELVARIN_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

# Fuzzing for a while: new inputs go to a work corpus beside the tree; the
# committed corpus is only read. A finding is a crash file in $(FUZZ_BUILD).
fuzz: fuzz-build
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
	  (cd $(FUZZ_BUILD) && ./fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) corpus/$$t ../fuzz/corpus/$$t) || exit 1; \
	done

# What CI runs: every committed input once through its target, no new fuzzing.
fuzz-replay: fuzz-build
	for t in $(FUZZ_TARGETS); do $(FUZZ_BUILD)/fuzz/fuzz_$$t fuzz/corpus/$$t/* || exit 1; done

bench: build
	$(BUILD)/bench/kelvarin_bench

# The committed style and the house's arrows: every include points down
# (tools/check-includes), clang-format and clang-tidy clean.
lint: build
	tools/check-includes
	git ls-files '*.cpp' '*.h' | xargs $(CLANG_FORMAT) --dry-run -Werror
	git ls-files '*.cpp' | grep -v -e '_test\.cpp$$' -e '^bench/' -e '^tests/' -e '^fuzz/' | \
	  xargs -P $(JOBS) -n 4 $(CLANG_TIDY) -p $(BUILD) --quiet --extra-arg=-Wno-ignored-optimization-argument

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
