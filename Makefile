# The two ways in: `make demo` and `make test`.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
ASAN := build-asan
# What install, uninstall and package build from: the program alone, so a
# sysop's install pulls in no test tools.
RELEASE := build-release

.PHONY: all build release test test-asan demo install uninstall package bench clean format

all: build

$(BUILD)/Makefile: CMakeLists.txt
	@tools/deps.sh test
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

$(RELEASE)/Makefile: CMakeLists.txt
	@tools/deps.sh build
	cmake -S . -B $(RELEASE) -DTIVOK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

release: $(RELEASE)/Makefile
	cmake --build $(RELEASE) -j $(JOBS)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	@tools/deps.sh test
	cmake -S . -B $(ASAN) -DTIVOK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# A sample board under build/demo, and the tool opened in it.
demo: build
	rm -rf $(BUILD)/demo
	$(BUILD)/mkboard $(BUILD)/demo
	cd $(BUILD)/demo && ../tivok

# The program and its manual page under $(DESTDIR)$(PREFIX).
install: release
	DESTDIR='$(DESTDIR)' cmake --install $(RELEASE) --prefix '$(PREFIX)'

# Removes what `make install` put there with the same PREFIX and DESTDIR.
# The list comes from installing into a scratch folder, so it holds even
# after another install has overwritten the build's install manifest.
# Folders the removal leaves empty go too: below DESTDIR all of them, and
# without one those from PREFIX down, except in the shared trees /usr,
# /usr/local and ~/.local, whose bin and share/man other programs expect.
uninstall: release
	@set -eu; scratch=$$(mktemp -d); trap 'rm -rf "$$scratch"' EXIT; \
	DESTDIR="$$scratch" cmake --install $(RELEASE) --prefix '$(PREFIX)' >/dev/null; \
	(cd "$$scratch" && find . ! -type d) | sed 's|^\.||' | while IFS= read -r f; do \
	  if [ -e '$(DESTDIR)'"$$f" ] || [ -L '$(DESTDIR)'"$$f" ]; then \
	    echo "-- Removing: $(DESTDIR)$$f"; rm -f '$(DESTDIR)'"$$f"; fi; \
	done; \
	prefix='$(PREFIX)'; prefix=$${prefix%/}; \
	if [ -z '$(DESTDIR)' ]; then case "$$prefix" in \
	  ''|/usr|/usr/local|*/.local) exit 0 ;; esac; fi; \
	(cd "$$scratch" && find . -mindepth 1 -type d) | sed 's|^\.||' | sort -r | while IFS= read -r d; do \
	  if [ -z '$(DESTDIR)' ]; then case "$$d" in "$$prefix"|"$$prefix"/*) ;; *) continue ;; esac; fi; \
	  if rmdir '$(DESTDIR)'"$$d" 2>/dev/null; then echo "-- Removing: $(DESTDIR)$$d/"; fi; \
	done

# build-release/tivok_<version>_<arch>.deb, installing under /usr.
package: release
	cd $(RELEASE) && cpack -G DEB

bench:
	@tools/deps.sh bench
	cmake -S . -B build-bench -DTIVOK_BENCH=ON -DTIVOK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

format:
	clang-format -i src/*.cpp src/*.h src/platform/*.cpp src/platform/*.h tests/*.cpp tests/*.h tools/*.cpp tools/*.h

clean:
	rm -rf $(BUILD) $(ASAN) $(RELEASE) build-bench
