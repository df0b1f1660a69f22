// Cost of the routine bookkeeping behind the unhandled-error report: a routine
// that records its name and marks two statements, against the same routine bare.
#include <benchmark/benchmark.h>

#include "platform/runtime/errors.h"

namespace {

// An opaque callee, so that the compiler must keep the frame and its lines in
// place around the calls, as in the system's routines.
[[gnu::noinline]] int leaf(int x) {
  benchmark::DoNotOptimize(x);
  return x ^ 5;
}

[[gnu::noinline]] int plain(int x) {
  int y = leaf(x * 3);
  y ^= leaf(x >> 2);
  return y;
}

[[gnu::noinline]] int traced(int x) {
  ROUTINE("BENCH.TRACED");
  AT int y = leaf(x * 3);
  AT y ^= leaf(x >> 2);
  return y;
}

void BM_CallPlain(benchmark::State& state) {
  int x = 1;
  for (auto _ : state) {
    x = plain(x) + 1;
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_CallPlain);

void BM_CallTraced(benchmark::State& state) {
  int x = 1;
  for (auto _ : state) {
    x = traced(x) + 1;
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_CallTraced);

}  // namespace
