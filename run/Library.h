#pragma once
// nlayered as a library: the diffuse reflectance R(rho) [1/mm^2] of a stack of
// plane-parallel turbid layers, for programs that build their stacks
// themselves, sweep parameters or fit measurements. The values are those a run
// writes to reflectance.dat for the same stack and distances, bit for bit.
//
// Every function may be called from any number of threads at once; nothing is
// shared between calls but the process's thread pool. Each computes in the
// tool's own floating-point mode whatever precision, rounding or flags the
// calling thread has, and hands the thread back exactly the mode and the flags
// it had, also when it fails. Errors are RunError with the message a run would
// show.
//
// Refused values. A value that cannot be vouched for is refused with a
// RunError naming where it lies. Without a list (`refused` null) the first
// one, in the order of the result, ends the call. With a list the call keeps
// every other value: a refused one is NaN (its whole row, for the rows of
// pathlengths and derivatives that are refused together), and its error goes
// into the list, in ascending order of `index`, the position in the result as
// a flat row-major array (of its rows, for row results).

#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numerics/Refusal.h"
#include "numerics/Cancellation.h"
#include "numerics/RunError.h"
#include "run/FileWriter.h"
#include "run/Grid.h"
#include "run/LibraryJacobian.h"
#include "run/OutputFile.h"
#include "run/Input.h"

namespace nlayered {

// R at each distance rho [mm], in the given order. `threads` share the
// distances (0: all cores; 1: the calling thread alone, for callers that
// spread many stacks over the cores themselves). The first distance that
// fails, in order, decides the error.
std::vector<long double> ComputeReflectance(const Stack& stack, std::span<const long double> rho,
                                            unsigned threads = 0, std::vector<Refusal>* refused = nullptr);

// The frequency domain: R(rho, f) [1/mm^2] at the modulation frequency f
// [MHz], the Fourier transform of the time-resolved reflectance,
// R(f) = integral of R(t) e^(-2 pi i f t) dt, so that |R| is the amplitude and
// -arg R the phase lag. f = 0 is the steady state; a negative f gives the
// conjugate. Every value lies within 1e-9 of |R| (1e-6 below 1e-12 1/mm^2) or
// is refused, naming the distance.
std::vector<std::complex<long double>> ComputeFrequencyDomainReflectance(const Stack& stack,
                                                                         std::span<const long double> rho,
                                                                         long double frequency, unsigned threads = 0,
                                                                         std::vector<Refusal>* refused = nullptr);

// The spatial-frequency domain: the two-dimensional Fourier transform of
// R(rho) over the surface at spatial frequency fx [1/mm], the ratio of the
// reflected to the incident amplitude of a pattern cos(2 pi fx x);
// dimensionless, fx = 0 the total diffuse reflectance.
std::vector<long double> ComputeSpatialFrequencyReflectance(const Stack& stack, std::span<const long double> fx,
                                                            std::vector<Refusal>* refused = nullptr);

// The time domain: R(rho, t) [1/(mm^2 ns)] at the times t [ns] after a pulse
// enters, row k for rho[k], by numerical inversion of the Laplace transform.
// Times at or below 0 give 0. Every value lies within 1e-8 of R(t) or within
// 1e-12 of the curve's peak (its largest value over all times, asked for or
// not), whichever is larger, or is refused, naming the distance and the time.
// Before the curve has risen to 1e-12 of its peak a value may be given as 0.
std::vector<std::vector<long double>> ComputeTimeResolvedReflectance(const Stack& stack,
                                                                     std::span<const long double> rho,
                                                                     std::span<const long double> t,
                                                                     unsigned threads = 0,
                                                                     std::vector<Refusal>* refused = nullptr);

// The same with each curve's peak and where it lies, and every refused value
// in the list. The peak is the largest value asked for where that has
// smaller ones on either side, or where it is enough to vouch for every
// value; else it is found among times 1.25 apart, up to a few per cent below
// the true one. Where every time lies a factor of 10 or more from where the
// peak should be, it is always looked for.
struct TimeResolvedCurves {
    std::vector<std::vector<long double>> R;
    std::vector<long double> peak;      // [1/(mm^2 ns)], per distance
    std::vector<long double> peakTime;  // [ns]
    std::vector<Refusal> refused;
};
TimeResolvedCurves ComputeTimeResolvedCurves(const Stack& stack, std::span<const long double> rho,
                                             std::span<const long double> t, unsigned threads = 0);

// The time domain's distances are taken in groups of this many, in the order
// given, whose late times share their contours' nodes: a value may differ in
// its last digits with the distances it is computed with, so a caller that
// splits the distances into several calls, each starting at a multiple of
// it, gets the values of one call.
inline constexpr std::size_t kDistancesSharingContours = 8;

// The mean time of flight [ns] of the light detected at each distance rho.
std::vector<long double> ComputeMeanTime(const Stack& stack, std::span<const long double> rho, unsigned threads = 0,
                                         std::vector<Refusal>* refused = nullptr);

// The mean path [mm] of the detected light in each layer (top first), at each
// distance rho: -d ln R/d mua_i with the source held at its depth. Row k
// belongs to rho[k]; sum n_i L_i / c is the mean time of flight.
std::vector<std::vector<long double>> ComputePartialPathlengths(const Stack& stack, std::span<const long double> rho,
                                                                unsigned threads = 0,
                                                                std::vector<Refusal>* refused = nullptr);

// The stack and grid of input.dat's bytes, by the file's rules.
Input ReadInput(std::string_view text);

// The boundary optics of the surface between a layer of index n and the
// outside (index 1): the Fresnel moments and the effective reflection
// coefficient formed from them.
struct BoundaryOptics {
    long double Rphi;
    long double RJ;
    long double Reff;
};
BoundaryOptics SurfaceOptics(long double n);

// The extended value that input.dat's reader makes of a number's text.
long double ReadDecimal(std::string_view text);

// How many threads a call shares its work with when asked for all cores: the
// cores this process may use.
unsigned CoreCount();

// work(i) for i = 0 .. count - 1, spread over `threads` threads of the
// process's pool, the caller's included (0: all cores), for callers that
// compute many stacks at once, each call with threads = 1. work must not throw.
void ForEachOnAllCores(std::int64_t count, const std::function<void(std::int64_t)>& work, unsigned threads = 0);

// Also part of the interface, from the headers above: the distances of a grid
// (DistanceCount, GridDistance, GridDistances, EmptyGridNote), the fields and
// lines of reflectance.dat (ScientificField, ShortField, ReflectanceLine),
// writing a file (FileWriter, WriteWholeFile), and the error type with its
// texts (RunError, ErrorMessage, ErrorDetail).

}  // namespace nlayered
