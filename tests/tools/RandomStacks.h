#pragma once
// Random stacks for the validation maps, from a fixed generator, so that each
// map is the same on every machine.

#include <cmath>

#include "run/Input.h"

namespace nlayered::maps {

struct Lcg {
    unsigned long long state;
    long double Uniform() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<long double>(state >> 11) / 9007199254740992.0L;
    }
    long double LogUniform(long double a, long double b) { return a * std::pow(b / a, Uniform()); }
};

// N layers with musp in 0.5-20 /mm, mua in 0.001-1 /mm and n in 1-2, each
// log-uniform or uniform; the upper layers 0.05-15 mm thick, the bottom one
// 5-200 mm, or a half-space (1e6 mm, no draw) where `oneIsAHalfSpace` and N
// is 1.
inline Stack RandomStack(Lcg& random, int N, bool oneIsAHalfSpace) {
    Stack stack;
    for (int i = 0; i < N; ++i) {
        Layer layer;
        layer.musp = random.LogUniform(0.5L, 20.0L);
        layer.mua = random.LogUniform(0.001L, 1.0L);
        layer.n = 1.0L + random.Uniform();
        layer.thickness = i + 1 == N ? (N == 1 && oneIsAHalfSpace ? 1e6L : random.LogUniform(5.0L, 200.0L))
                                     : random.LogUniform(0.05L, 15.0L);
        stack.push_back(layer);
    }
    return stack;
}

}  // namespace nlayered::maps
