# The two ways in: `make demo` and `make test`.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
ASAN := build-asan

.PHONY: all build test test-asan demo install uninstall bench clean format

all: build

$(BUILD)/Makefile: CMakeLists.txt
	@tools/deps.sh test
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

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

install: build
	cmake --install $(BUILD) --prefix $(PREFIX) $(if $(DESTDIR),,)
	@true

uninstall:
	xargs -r rm -f < $(BUILD)/install_manifest.txt

bench:
	@tools/deps.sh bench
	cmake -S . -B build-bench -DTIVOK_BENCH=ON -DTIVOK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

format:
	clang-format -i src/*.cpp src/*.h src/platform/*.cpp src/platform/*.h tests/*.cpp tests/*.h tools/*.cpp tools/*.h

clean:
	rm -rf $(BUILD) $(ASAN) build-bench
