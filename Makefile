# The two ways in: `make demo` and `make test`.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
ASAN := build-asan
CLANG := build-clang
FUZZ := build-fuzz
# What install, uninstall and package build from: the program alone, so a
# sysop's install pulls in no test tools.
RELEASE := build-release
# cmake --build runs make below this one: without this every step of it
# says "Entering directory" and "Leaving directory".
MAKEFLAGS += --no-print-directory

.PHONY: all build release test test-asan clang fuzz-replay demo install uninstall package bench clean format

all: build

$(BUILD)/Makefile: CMakeLists.txt
	@tools/deps.sh test
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

$(RELEASE)/Makefile: CMakeLists.txt
	@tools/deps.sh build
	cmake -S . -B $(RELEASE) -DTIVOK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

release: $(RELEASE)/Makefile
	cmake --build $(RELEASE) -j $(JOBS)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# The tests print a line only when one fails, then its output and the
# closing count ("100% tests passed, 0 tests failed out of N"); the build's
# lines go to a log that is shown when the build fails. Every test's output
# stays in Testing/Temporary/LastTest.log.
define quiet_build
	@echo "Building in $(1) (log in $(1)/build.log)"
	@cmake --build $(1) -j $(JOBS) > $(1)/build.log 2>&1 || { cat $(1)/build.log; exit 1; }
endef
define quiet_ctest
	@cd $(1) && bash -o pipefail -c 'ctest --output-on-failure -j $(JOBS) 2>&1 | \
	  grep -Ev "^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$$"'
endef

test: $(BUILD)/Makefile
	$(call quiet_build,$(BUILD))
	$(call quiet_ctest,$(BUILD))

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	@tools/deps.sh test
	cmake -S . -B $(ASAN) -DTIVOK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	$(call quiet_build,$(ASAN))
	$(call quiet_ctest,$(ASAN))

# The program, the tools and the tests built with clang, whose warnings
# differ from gcc's; -Werror holds for both.
clang:
	@tools/deps.sh clang
	CXX=clang++ cmake -S . -B $(CLANG) >/dev/null
	$(call quiet_build,$(CLANG))

# Each fuzz target once over its corpus in fuzz/corpus (a few seconds; a
# fuzzing run is fuzz/run.sh SECONDS).
fuzz-replay:
	@tools/deps.sh clang
	fuzz/run.sh replay $(FUZZ)

# The practice board under build/demo, and the tool opened in it: only the
# program and the board maker are built.
demo: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target tivok mkboard
	rm -rf $(BUILD)/demo
	$(BUILD)/mkboard $(BUILD)/demo
	cd $(BUILD)/demo && ../tivok

# The program and the practice board's maker (tivok-mkboard), stripped,
# the manual page and the licence under $(DESTDIR)$(PREFIX); build-release is an optimised build without the
# tests, and $(BUILD) keeps its debug information for development.
install: release
	DESTDIR='$(DESTDIR)' cmake --install $(RELEASE) --prefix '$(PREFIX)' --strip

# Removes what `make install` put there with the same PREFIX and DESTDIR.
# The list comes from installing into a scratch folder, so it holds even
# after another install has overwritten the build's install manifest.
# Folders the removal leaves empty go too: below DESTDIR all of them, and
# without one those from PREFIX down, except in the shared trees /usr,
# /usr/local and ~/.local, whose bin and share/man other programs expect:
# there only Tivok's own (share/doc/tivok) goes.
uninstall: release
	@set -eu; scratch=$$(mktemp -d); trap 'rm -rf "$$scratch"' EXIT; \
	DESTDIR="$$scratch" cmake --install $(RELEASE) --prefix '$(PREFIX)' --strip >/dev/null; \
	(cd "$$scratch" && find . ! -type d) | sed 's|^\.||' | while IFS= read -r f; do \
	  if [ -e '$(DESTDIR)'"$$f" ] || [ -L '$(DESTDIR)'"$$f" ]; then \
	    echo "-- Removing: $(DESTDIR)$$f"; rm -f '$(DESTDIR)'"$$f"; fi; \
	done; \
	prefix='$(PREFIX)'; prefix=$${prefix%/}; shared=; \
	if [ -z '$(DESTDIR)' ]; then case "$$prefix" in \
	  ''|/usr|/usr/local|*/.local) shared=1 ;; esac; fi; \
	(cd "$$scratch" && find . -mindepth 1 -type d) | sed 's|^\.||' | sort -r | while IFS= read -r d; do \
	  if [ -n "$$shared" ]; then case "$$d" in */tivok) ;; *) continue ;; esac; fi; \
	  if [ -z '$(DESTDIR)' ]; then case "$$d" in "$$prefix"|"$$prefix"/*) ;; *) continue ;; esac; fi; \
	  if rmdir '$(DESTDIR)'"$$d" 2>/dev/null; then echo "-- Removing: $(DESTDIR)$$d/"; fi; \
	done

# build-release/tivok_<version>_<arch>.deb, installing under /usr.
package: release
	cd $(RELEASE) && cpack -G DEB

# The benchmarks against a release build of the benchmark library, which
# tools/deps.sh builds once from Debian's source package; Debian's own
# library where that cannot be done.
BENCHLIB := build-bench/benchmark
bench:
	@tools/deps.sh bench $(BENCHLIB)
	@lib='$(CURDIR)/$(BENCHLIB)/lib/cmake/benchmark'; \
	if [ -f "$$lib/benchmarkConfig.cmake" ]; then found="-Dbenchmark_DIR=$$lib"; else found=-Ubenchmark_DIR; fi; \
	cmake -S . -B build-bench "$$found" -DTIVOK_BENCH=ON -DTIVOK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

format:
	clang-format -i src/*.cpp src/*.h src/platform/*.cpp src/platform/*.h tests/*.cpp tests/*.h \
	  tests/crash/*.cpp tools/*.cpp tools/*.h bench/*.cpp bench/*.h fuzz/*.cpp fuzz/*.h

clean:
	rm -rf $(BUILD) $(ASAN) $(RELEASE) $(CLANG) $(FUZZ) build-bench
