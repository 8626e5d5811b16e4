// nlayered_bench_mex: what bench/octave_bench.m measures the Octave package
// against, kept out of the package's gateway: the library's own time for
// ComputeReflectance on one stack, each repetition timed alone, without any
// conversion, check or array of the gateway.
//
//   seconds = nlayered_bench_mex(layers, rho, repeats, threads)
//
// layers N×4 and rho as doubles, taken as the gateway takes them (by their
// decimals) before the clock starts.

#include "mex.h"

#include <charconv>
#include <chrono>
#include <string_view>
#include <vector>

#include "run/Library.h"

namespace {

long double FromDecimal(double value) {
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return nlayered::ReadDecimal(std::string_view(text, static_cast<std::size_t>(end.ptr - text)));
}

}  // namespace

void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 4 || !mxIsDouble(prhs[0]) || mxGetN(prhs[0]) != 4 || !mxIsDouble(prhs[1]))
        mexErrMsgIdAndTxt("nlayered:badInput", "usage: seconds = nlayered_bench_mex(layers, rho, repeats, threads)");
    const std::size_t N = mxGetM(prhs[0]);
    const double* L = mxGetPr(prhs[0]);
    nlayered::Stack stack(N);
    for (std::size_t i = 0; i < N; ++i)
        stack[i] = {FromDecimal(L[i]), FromDecimal(L[i + N]), FromDecimal(L[i + 2 * N]), FromDecimal(L[i + 3 * N])};
    std::vector<long double> rho(mxGetNumberOfElements(prhs[1]));
    for (std::size_t k = 0; k < rho.size(); ++k) rho[k] = FromDecimal(mxGetPr(prhs[1])[k]);
    const auto repeats = static_cast<std::size_t>(mxGetScalar(prhs[2]));
    const auto threads = static_cast<unsigned>(mxGetScalar(prhs[3]));
    plhs[0] = mxCreateDoubleMatrix(repeats, 1, mxREAL);
    double* seconds = mxGetPr(plhs[0]);
    bool failed = false;
    for (std::size_t r = 0; r < repeats && !failed; ++r) {
        const auto start = std::chrono::steady_clock::now();
        try {
            const std::vector<long double> R = nlayered::ComputeReflectance(stack, rho, threads);
            failed = R.size() != rho.size();
        } catch (const std::exception&) {
            failed = true;
        }
        seconds[r] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (failed) mexErrMsgIdAndTxt("nlayered:refused", "the library refused the stack");
}
