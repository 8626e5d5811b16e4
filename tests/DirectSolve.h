#pragma once
// The boundary-value problem behind the model, solved numerically as it is
// stated: a reference for the closed-form solution that shares nothing with it
// but the problem.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "ModelStacks.h"
#include "model/MediumModel.h"

namespace nlayered::testing {

// D_i (alpha_i^2 G - G'') = delta(z - z0) in each layer, G = 0 at -zbTop and at
// the bottom + zbBottom, G/n^2 and D G' continuous at every interface. In
// layer i, G = P_i e^(-alpha_i (z - top_i)) + Q_i e^(-alpha_i (bottom_i - z)),
// plus e^(-alpha |z - z0|)/(2 D alpha) in the source's layer: exponentials that
// decay into the layer from either side, so that the 2N x 2N system stays well
// scaled. Gaussian elimination with partial pivoting, in long double.
//
// The continuity of G/n^2 is written n_{i+1}^2 G_i = n_i^2 G_{i+1}: a layer of
// index 0 then holds G = 0 at its interfaces, which is what the index 0 means
// there, without a division by it.
inline TopSurface DirectSolve(const MediumModel& m, long double s) {
    const int N = m.layerCount;
    std::vector<long double> alpha(N), top(N + 1, 0.0L);
    int source = -1;
    for (int i = 0; i < N; ++i) {
        alpha[i] = std::sqrt(s * s + m.mua[i] / m.D[i]);
        top[i + 1] = top[i] + m.thickness[i];
        if (source < 0 && m.z0 > top[i] && m.z0 < top[i + 1]) source = i;
    }
    EXPECT_GE(source, 0) << "the direct solve keeps the source off the interfaces";
    // G and D G' of layer i at depth z: coefficients of P_i and Q_i, and the
    // source's own part.
    struct Row {
        long double p, q, known;
    };
    const auto value = [&](int i, long double z) {
        const long double free =
            i == source ? std::exp(-alpha[i] * std::fabs(z - m.z0)) / (2.0L * m.D[i] * alpha[i]) : 0.0L;
        return Row{std::exp(-alpha[i] * (z - top[i])), std::exp(-alpha[i] * (top[i + 1] - z)), free};
    };
    const auto flux = [&](int i, long double z) {
        const Row v = value(i, z);
        const long double sign = z < m.z0 ? 1.0L : -1.0L;
        return Row{-m.D[i] * alpha[i] * v.p, m.D[i] * alpha[i] * v.q, sign * m.D[i] * alpha[i] * v.known};
    };
    const int size = 2 * N;
    std::vector<std::vector<long double>> a(size, std::vector<long double>(size + 1, 0.0L));
    const auto put = [&](int row, int layer, const Row& r, long double factor) {
        a[row][2 * layer] += factor * r.p;
        a[row][2 * layer + 1] += factor * r.q;
        a[row][size] -= factor * r.known;
    };
    put(0, 0, value(0, -m.zbTop), 1.0L);
    for (int i = 0; i + 1 < N; ++i) {
        put(2 * i + 1, i, value(i, top[i + 1]), m.n[i + 1] * m.n[i + 1]);
        put(2 * i + 1, i + 1, value(i + 1, top[i + 1]), -(m.n[i] * m.n[i]));
        put(2 * i + 2, i, flux(i, top[i + 1]), 1.0L);
        put(2 * i + 2, i + 1, flux(i + 1, top[i + 1]), -1.0L);
    }
    put(size - 1, N - 1, value(N - 1, top[N] + m.zbBottom), 1.0L);
    for (auto& row : a) {
        long double largest = 0.0L;
        for (int c = 0; c < size; ++c) largest = std::fmax(largest, std::fabs(row[c]));
        for (long double& x : row) x /= largest;
    }
    for (int c = 0; c < size; ++c) {
        int pivot = c;
        for (int r = c + 1; r < size; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        for (int r = c + 1; r < size; ++r) {
            const long double f = a[r][c] / a[c][c];
            for (int k = c; k <= size; ++k) a[r][k] -= f * a[c][k];
        }
    }
    std::vector<long double> x(size);
    for (int r = size - 1; r >= 0; --r) {
        long double sum = a[r][size];
        for (int c = r + 1; c < size; ++c) sum -= a[r][c] * x[c];
        x[r] = sum / a[r][r];
    }
    const Row g = value(0, 0.0L), dg = flux(0, 0.0L);
    return {g.p * x[0] + g.q * x[1] + g.known, dg.p * x[0] + dg.q * x[1] + dg.known};
}

}  // namespace nlayered::testing
