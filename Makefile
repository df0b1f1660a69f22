# Entry points: `make demo` builds and plays the bundled demo; `make test` builds and runs every test.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc)
SECONDS    ?= 600

.PHONY: all deps build build-sanitize demo test test-normal test-sanitize bench fuzz-build fuzz fuzz-merge clean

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
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
