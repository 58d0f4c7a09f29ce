// The project's own exp and sin, for the sustain stage's `poly` path, which
// has no vector math library to call: WebAssembly's SIMD has none. Each is a
// range reduction and a Taylor polynomial, written once as a template over
// the type of its lanes: a plain double, or a vector of them whose
// operations work lane by lane. Every step is one IEEE addition, subtraction
// or multiplication, correctly rounded, in the order written (no fused
// multiply-add, -ffp-contract=off), or an operation on the bits that rounds
// nothing, so a lane of a vector computes the very bits the plain double
// code computes on any IEEE machine: the tests check the plain code against
// glibc natively, and the vector code against the plain code.
//
// A lane type V has +, - and * of two V, a V made from a double (every lane
// that value), and the two bit operations power_of_two() and
// negated_if_odd(): those below for double, a vector type's own declared in
// its namespace.
//
// Error: within POLY_ULPS of the exact values, over the domains below.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace synth {

// How far poly_exp() and poly_sin() may lie from the exact value, in units
// in the last place of the result, over their domains, by adding up the
// largest error of every rounding: for sin, near r = +-pi/2, where the
// series' terms past r add up to about -0.57 of a result near 1, 3.5 ulps
// (the roundings of s, r s, its product with q, and q's own, with its
// coefficients' roundings, and the last addition's half ulp); for exp, 2
// (the polynomial's roundings and the reduced argument's); the truncated
// terms under 0.06 ulp. Measured against glibc (tests/poly_math_test.cpp),
// the distances are smaller: 1 ulp for exp, 2 for sin. glibc's vector math
// library documents the same 4 ulps.
inline constexpr double POLY_ULPS = 4.0;

// The domains: poly_exp() for |x| <= POLY_EXP_LIMIT, whose results are
// normal doubles; poly_sin() for |x| <= POLY_SIN_LIMIT, where the reduction
// by multiples of pi below is exact.
inline constexpr double POLY_EXP_LIMIT = 708.0;
inline constexpr double POLY_SIN_LIMIT = 1073741824.0;  // 2^30

namespace poly {

// 1.5 x 2^52: x + SHIFTER - SHIFTER is x rounded to an integer (ties to
// even) for |x| < 2^51, and the low bits of x + SHIFTER hold that integer.
inline constexpr double SHIFTER = 0x1.8p52;

// ln 2 as LN2_HI + LN2_LO, LN2_HI with 42 significant bits, so that k x
// LN2_HI is exact for every |k| <= 1024 (the k of POLY_EXP_LIMIT).
inline constexpr double INV_LN2 = 0x1.71547652b82fep+0;  // 1 / ln 2, rounded
inline constexpr double LN2_HI = 0x1.62e42fefa3800p-1;
inline constexpr double LN2_LO = 0x1.ef35793c76730p-45;

// pi as the sum of PI_PARTS, each but the last with 24 significant bits, so
// that k x PI_PARTS[i] is exact for every |k| <= 2^29 (the k of
// POLY_SIN_LIMIT); the sum is within 2^-149 of pi.
inline constexpr double INV_PI = 0x1.45f306dc9c883p-2;  // 1 / pi, rounded
inline constexpr double PI_PARTS[] = {0x1.921fb4p+1, 0x1.4442d0p-23, 0x1.846988p-47, 0x1.8cc516p-71,
                                      0x1.01b839a25204ap-95};

// 1 / n!, rounded: n! is exact as a double up to 22!.
constexpr double inverse_factorial(int n) {
    double factorial = 1.0;
    for (int i = 2; i <= n; ++i) {
        factorial *= i;
    }
    return 1.0 / factorial;
}

// exp(r) for |r| <= ln 2 / 2 up to r^13 / 13!: the next term is under
// 6e-18 there, 0.05 ulp of exp(r). EXP_TERMS[n] = 1 / n!.
inline constexpr int EXP_DEGREE = 13;
inline constexpr std::array<double, EXP_DEGREE + 1> EXP_TERMS = [] {
    std::array<double, EXP_DEGREE + 1> terms{};
    for (int n = 0; n <= EXP_DEGREE; ++n) {
        terms[n] = inverse_factorial(n);
    }
    return terms;
}();
// sin(r) for |r| <= pi / 2 up to r^21 / 21!: the next term is under 1.3e-18,
// 0.02 ulp of sin(r) at its smallest relative to it. SIN_TERMS[i] is the
// factor of r^(2i + 3): (-1)^(i + 1) / (2i + 3)!.
inline constexpr int SIN_DEGREE = 21;
inline constexpr std::array<double, (SIN_DEGREE - 1) / 2> SIN_TERMS = [] {
    std::array<double, (SIN_DEGREE - 1) / 2> terms{};
    for (int i = 0; i < static_cast<int>(terms.size()); ++i) {
        terms[i] = i % 2 == 0 ? -inverse_factorial(2 * i + 3) : inverse_factorial(2 * i + 3);
    }
    return terms;
}();

// The bits of x and the double of some bits.
inline std::uint64_t bits_of(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
inline double of_bits(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// 2^k, for `shifted` = k + SHIFTER and -1022 <= k <= 1023: k + 1023 moved
// into the exponent field. The bits of SHIFTER past the low twelve move out.
inline double power_of_two(double shifted) { return of_bits((bits_of(shifted) + 1023) << 52); }
// -value if k is odd, else value, for `shifted` = k + SHIFTER: k's last bit
// moved into the sign.
inline double negated_if_odd(double value, double shifted) {
    return of_bits(bits_of(value) ^ (bits_of(shifted) << 63));
}

}  // namespace poly

// exp(x) = 2^k exp(r): k the integer nearest x / ln 2, r = x - k ln 2 (the
// first product exact, so the first subtraction too), exp(r) by Horner's
// rule from the highest term, then scaled exactly by 2^k. exp(0) = 1.
template <class V>
V poly_exp(V x) {
    const V shifted = x * V(poly::INV_LN2) + V(poly::SHIFTER);
    const V k = shifted - V(poly::SHIFTER);
    const V r = (x - k * V(poly::LN2_HI)) - k * V(poly::LN2_LO);
    V sum = V(poly::EXP_TERMS[poly::EXP_DEGREE]);
    for (int n = poly::EXP_DEGREE - 1; n >= 0; --n) {
        sum = sum * r + V(poly::EXP_TERMS[n]);
    }
    using poly::power_of_two;  // for double; a vector type's own is found beside it
    return sum * power_of_two(shifted);
}

// sin(x) = (-1)^k sin(r): k the integer nearest x / pi, r = x - k pi by the
// parts of pi one after another (the first subtraction exact, each next one
// exact where r is small), sin(r) = r + (r s) q with s = r^2 and q the
// series from its r^3 term on, divided by r^3, in s by Horner's rule; then
// the sign of k's parity. sin(0) = 0.
template <class V>
V poly_sin(V x) {
    const V shifted = x * V(poly::INV_PI) + V(poly::SHIFTER);
    const V k = shifted - V(poly::SHIFTER);
    V r = x;
    for (const double part : poly::PI_PARTS) {
        r = r - k * V(part);
    }
    const V s = r * r;
    constexpr int LAST = static_cast<int>(poly::SIN_TERMS.size()) - 1;
    V q = V(poly::SIN_TERMS[LAST]);
    for (int i = LAST - 1; i >= 0; --i) {
        q = q * s + V(poly::SIN_TERMS[i]);
    }
    using poly::negated_if_odd;  // for double; a vector type's own is found beside it
    return negated_if_odd(r + r * s * q, shifted);
}

}  // namespace synth
