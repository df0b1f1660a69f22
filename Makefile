# Entry points: `make demo` builds and plays the bundled demo; `make test` builds and runs every test.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
BUILD_WEB  ?= build-web
JOBS       ?= $(shell nproc)
SECONDS    ?= 600
PREFIX     ?= /usr/local

MAKEFLAGS += --no-print-directory

PROGRAMS := tapescan tapescan-wav signflip

.PHONY: all deps configure build programs build-sanitize demo install test test-normal test-sanitize bench fuzz-build fuzz fuzz-merge clean web-deps web-build web test-web web-screenshot

all: build

# $(call configure,DIR,OPTIONS) configures DIR for Ninja when it has no build.ninja yet;
# after that ninja reruns cmake itself whenever a CMakeLists.txt changes. A folder that
# another generator configured loses its cache and CMakeFiles/ first: cmake keeps the
# generator of a cache for good.
define configure
	@if [ ! -f $(1)/build.ninja ]; then \
	  if [ -f $(1)/CMakeCache.txt ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' $(1)/CMakeCache.txt; then \
	    rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; \
	  fi; \
	  cmake -S . -B $(1) -G Ninja $(2) >/dev/null; \
	fi
endef

deps:
	@bash scripts/deps.sh

configure: deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release)

# Everything: the programs, the tests and the benchmarks.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The three programs alone.
programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

build-sanitize: deps
	$(call configure,$(BUILD_SAN),-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF)
	@cmake --build $(BUILD_SAN) -j $(JOBS)

# Builds tapescan alone and plays the short tour (samples/demo.voc, with a block of
# every kind, is the tests' file; its text block fills 20000 columns).
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tapescan
	@if [ ! -f samples/tour.voc ]; then echo "demo: samples/tour.voc is missing" >&2; exit 1; fi
	$(BUILD)/tapescan samples/tour.voc

# The programs into $(PREFIX)/bin and their manual pages into $(PREFIX)/share/man/man1
# (DESTDIR, when set, is put in front of every path).
install: programs
	@cmake --install $(BUILD) --prefix $(PREFIX)

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

test: test-normal test-sanitize test-web

# The web page (web/): the system compiled to wasm by Debian's emscripten into
# $(BUILD_WEB)/site, with libsoxr built there from Debian's source package. `make web`
# builds it and serves it on 127.0.0.1 (PORT=N for another port than 8000).
web-deps:
	@bash scripts/deps-web.sh $(BUILD_WEB)
	@bash web/build_soxr.sh $(BUILD_WEB)

web-build: web-deps
	@if [ ! -f $(BUILD_WEB)/build.ninja ]; then \
	  emcmake cmake -S . -B $(BUILD_WEB) -G Ninja -DCMAKE_BUILD_TYPE=Release >$(BUILD_WEB)/configure.log 2>&1 \
	    || { cat $(BUILD_WEB)/configure.log >&2; exit 1; }; \
	fi
	@cmake --build $(BUILD_WEB) -j $(JOBS)

web: web-build
	@bash web/serve.sh $(BUILD_WEB)/site $(PORT)

# The page's own modules under node, then the page in headless Chromium against
# build/tapescan and build/tapescan-wav.
test-web: programs web-build
	@TAPESCAN_PROGRAMS=$(abspath $(BUILD)) node --test web/modules_test.js web/voice_length_test.js >$(BUILD_WEB)/modules_test.log 2>&1 || { cat $(BUILD_WEB)/modules_test.log >&2; exit 1; }
	@/usr/bin/python3 web/test_page.py --programs $(BUILD) --site $(BUILD_WEB)/site --shot $(BUILD_WEB)/page.png

# The README's picture of the page playing the tour, made by the browser test.
web-screenshot: programs web-build
	@/usr/bin/python3 web/test_page.py --programs $(BUILD) --site $(BUILD_WEB)/site --shot docs/web-page.png

bench: build
	@bash bench/run.sh $(BUILD)

# Fuzzing (clang, every library with coverage hooks): `make fuzz SECONDS=N` fuzzes the
# reader from a scratch copy of voc/fuzz/corpus/ and prints the executions and the final
# cov/ft; the scratch folder of the last run is kept (its path in $(BUILD_FUZZ)/last-run).
# `make fuzz-merge` then adds the inputs of that run that add coverage to
# voc/fuzz/corpus/ (libFuzzer -merge=1), ready to be committed.
fuzz-build: deps
	@CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_BENCHMARKS=OFF -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target voc_fuzz

fuzz: fuzz-build
	@bash voc/fuzz/run.sh $(BUILD_FUZZ)/voc/voc_fuzz $(SECONDS) $(BUILD_FUZZ)/last-run

fuzz-merge: fuzz-build
	@bash voc/fuzz/run.sh -merge $(BUILD_FUZZ)/voc/voc_fuzz $(BUILD_FUZZ)/last-run

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ) $(BUILD_WEB)
