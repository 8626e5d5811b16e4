#include "numerics/Hankel.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "numerics/Elementary.h"

namespace nlayered {
namespace {

template <typename R>
constexpr R kPiOf = static_cast<R>(3.14159265358979323846264338327950288L);

// Where the power series gives way to the integral: its largest term exceeds
// H0(1) by about e^(|z|), which extended precision absorbs up to |z| = 5 and
// double up to |z| = 2.
template <typename R>
constexpr R kSeriesEnd = sizeof(R) > sizeof(double) ? R(5) : R(2);

// H0(1)(z) ~ sqrt(2/(pi z)) e^(i(z - pi/4)) sum_k i^k a_k / z^k, with
// a_k = (-1)^k (1^2 3^2 ... (2k-1)^2) / (k! 8^k); the series is cut at its
// smallest term, about e^(-2|z|) of the sum: 2e-15 from |z| = 17 on.
template <typename R>
std::complex<R> HankelAsymptotic(const std::complex<R>& z) {
    using C = std::complex<R>;
    const R pi = kPiOf<R>;
    C term = R(1);
    C sum = R(1);
    const C step = C(R(0), R(-1)) / (R(8) * z);
    R previous = R(1);  // |term|^2
    const R negligible = sizeof(R) > sizeof(double) ? R(1e-48L) : R(1e-36);
    for (int k = 1; k < 200; ++k) {
        const R odd = R(2) * k - R(1);
        const C next = term * step * (odd * odd / k);
        const R size = std::norm(next);
        if (size >= previous) break;
        term = next;
        sum += term;
        previous = size;
        if (size < negligible * std::norm(sum)) break;
    }
    if constexpr (std::is_same_v<R, double>) {
        // e^(i(z - pi/4)) without the library's checks for infinities: |z| is
        // at least 17 here and finite.
        const R scale = std::exp(-z.imag()), phase = z.real() - pi / R(4);
        R sine, cosine;
        ::sincos(phase, &sine, &cosine);
        return SqrtOf(R(2) / (pi * z)) * C(scale * cosine, scale * sine) * sum;
    }
    return SqrtOf(R(2) / (pi * z)) * std::exp(C(R(0), R(1)) * (z - pi / R(4))) * sum;
}

// H0(1) = J0 + i Y0 from their power series:
//   J0 = sum_k t_k, t_k = (-z^2/4)^k / (k!)^2,
//   Y0 = (2/pi) ((ln(z/2) + gamma) J0 - sum_k H_k t_k), H_k = 1 + 1/2 + ... + 1/k.
template <typename R>
std::complex<R> HankelSeries(const std::complex<R>& z) {
    using C = std::complex<R>;
    const R eulerGamma = static_cast<R>(0.577215664901532860606512090082402431L);
    const R negligible = sizeof(R) > sizeof(double) ? R(1e-48L) : R(1e-36);
    const C quarter = R(-0.25) * z * z;
    C term = R(1);
    C J0 = R(1);
    C harmonicSum = R(0);
    R harmonic = R(0);
    for (int k = 1; k < 100; ++k) {
        term *= quarter / static_cast<R>(k * k);
        harmonic += R(1) / k;
        J0 += term;
        harmonicSum += harmonic * term;
        if (std::norm(term) * harmonic * harmonic < negligible * std::norm(J0)) break;
    }
    const C Y0 = (R(2) / kPiOf<R>) * ((std::log(R(0.5) * z) + eulerGamma) * J0 - harmonicSum);
    return J0 + C(R(0), R(1)) * Y0;
}

// H0(1)(z) = (2/(i pi)) K0(-i z), and K0(w), the integral of e^(-w cosh t)
// over t from 0 to infinity, taken along the path on which w (cosh t - 1) =
// |w| x^2 is real: with psi = arg w,
//   K0(w) = 2 e^(-w) e^(-i psi/2) integral over x from 0 to infinity of
//           e^(-|w| x^2) / sqrt(x^2 e^(-i psi) + 2).
// Nothing oscillates there; the trapezoidal rule converges like e^(-2 pi a/h),
// a >= 1 the distance of the root's branch points from the real axis.
template <typename R>
std::complex<R> HankelIntegral(const std::complex<R>& z) {
    using C = std::complex<R>;
    const C w(z.imag(), -z.real());
    const R size = std::abs(w);
    const R psi = std::arg(w);
    const C turn = std::polar(R(1), -psi);
    // The step and the end at e^-62 serve extended precision. Double is
    // served by an end at e^-40 and a step that also resolves the Gaussian
    // e^(-|w| x^2) to e^-37 (pi^2/(|w| h^2) >= 49): within 1e-14 of the
    // extended value from |z| = 2 to 17 at every angle, with half the terms
    // or fewer.
    constexpr bool kExtended = sizeof(R) > sizeof(double);
    const R h = kExtended ? R(0.12L) : std::min(R(0.14), R(0.45) / std::sqrt(size));
    const R end = kExtended ? R(62) : R(40);
    // The weights e^(-|w| (m h)^2) = q^(m^2), q = e^(-|w| h^2), by
    // q^(m^2) = q^((m-1)^2) q^(2m-1): two products a term instead of an
    // exponential, the double ones within m units of their last place.
    C sum = R(0.5) / SqrtOf(C(R(2), R(0)));
    const R q = std::exp(-size * h * h), q2 = q * q;
    R weight = R(1), odd = q;  // q^((m-1)^2), q^(2m-1)
    for (int m = 1; m < 10000; ++m) {
        const R x = m * h;
        weight *= odd;
        odd *= q2;
        const C root = SqrtOf(x * x * turn + R(2));
        if constexpr (std::is_same_v<R, double>) {
            // 1/root = conj(root)/|root|^2: one real division instead of a
            // complex one.
            sum += (weight / std::norm(root)) * std::conj(root);
        } else {
            sum += weight / root;
        }
        if (size * x * x > end) break;
    }
    const C K0 = R(2) * h * std::exp(-w) * std::polar(R(1), R(-0.5) * psi) * sum;
    return C(R(0), R(-2) / kPiOf<R>) * K0;
}

template <typename R>
std::complex<R> HankelOf(const std::complex<R>& z) {
    const R size = std::abs(z);
    if (size >= R(17)) return HankelAsymptotic(z);
    return size >= kSeriesEnd<R> ? HankelIntegral(z) : HankelSeries(z);
}

}  // namespace

std::complex<long double> HankelH0(std::complex<long double> z) { return HankelOf(z); }
std::complex<double> HankelH0(std::complex<double> z) { return HankelOf(z); }

}  // namespace nlayered
