// Loops that the compiler turns into vector code are built twice on x86-64: for the
// processors every build runs on, and (TAPESCAN_WIDE) for those with 256-bit vectors,
// chosen at start-up by what the processor has (wide_vectors). Both give the same
// results: the wide build has the same operations in the same order, only more of
// them at once (and no fused multiply-add: the library is built with -ffp-contract=off,
// so that a build for a processor that has them, -march=native, does not fuse either).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define TAPESCAN_WIDE_VECTORS 1
#define TAPESCAN_WIDE [[gnu::target("avx2")]]

#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif

namespace platform {

// Asked of what the C library found of the processor when it started (with the
// system's support for the vectors' registers), where it tells: the run-time's own
// look (__builtin_cpu_init) asks the processor again, a dozen times, each a trip to
// the hypervisor on a virtual machine (some 3.5 us each: 1.5 % of a 0.1 s render).
#if defined(CPU_FEATURE_ACTIVE)
inline const bool wide_vectors = CPU_FEATURE_ACTIVE(AVX2);
#else
inline const bool wide_vectors = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

}  // namespace platform
#endif
