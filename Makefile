# Entry points: `make demo` builds and plays the bundled demo; `make test` builds and runs every test.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc)
SECONDS    ?= 600

.PHONY: all deps build build-sanitize demo test test-normal test-sanitize bench fuzz clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps
	@cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)

demo: build
	@if [ ! -x $(BUILD)/tapescan ]; then echo "demo: $(BUILD)/tapescan is not built yet" >&2; exit 1; fi
	@if [ ! -f samples/demo.voc ]; then echo "demo: samples/demo.voc is missing" >&2; exit 1; fi
	$(BUILD)/tapescan samples/demo.voc

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

test: test-normal test-sanitize

bench: build
	@bash bench/run.sh $(BUILD)

fuzz: deps
	@CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_BENCHMARKS=OFF -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target voc_fuzz
	@bash voc/fuzz/run.sh $(BUILD_FUZZ)/voc/voc_fuzz $(SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
