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

namespace platform {

inline const bool wide_vectors = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

}  // namespace platform
#endif
