// glibc's vector math library, by the names of the x86-64 vector function
// ABI: "b" takes two doubles in an SSE register (glibc runs its SSE4.1 code
// where the CPU has it), "d" four in an AVX2 register, "e" eight in an
// AVX-512 one. Each caller is compiled for those instructions alone; FMA is
// never asked for, and -ffp-contract=off keeps the compiler from fusing a
// multiply and an add even where the instructions have one. Only builds that
// link libmvec (RENDER_HAVE_LIBMVEC) call them.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

extern "C" {
__m128d _ZGVbN2v_exp(__m128d);
__m128d _ZGVbN2v_sin(__m128d);
__attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d);
__attribute__((target("avx2"))) __m256d _ZGVdN4v_sin(__m256d);
__attribute__((target("avx512f"))) __m512d _ZGVeN8v_exp(__m512d);
__attribute__((target("avx512f"))) __m512d _ZGVeN8v_sin(__m512d);
}
#endif
