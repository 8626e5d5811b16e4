#pragma once
// The Laplace-domain reflectance R(rho, xi) for many distances and many nodes
// of the late times' contours, on one path whose kernel is paid once: the
// real axis from 0 to kc with J0(s rho), then two rays at +-45 degrees from kc
// with H0(1) and H0(2) (J0 being their mean). Nothing of that path depends on
// the node but kc, which must lie right of every pole of the fourth quadrant
// (the first holds none); kc is taken from a ladder of powers of 2, so that
// nodes of a contour and of neighbouring contours share it.
//
// F(s) s/(2 pi) is smooth along the path (the poles keep their distance from
// it), while the kernel oscillates or falls away on the scale 1/rho. So F is
// interpolated on each panel of the path by a polynomial through 17
// Chebyshev points, and the kernel's integrals against that polynomial's
// Lagrange basis (product integration) are computed once per panel and
// distance, by Gauss-Legendre fine enough for the kernel, and kept for every
// node that uses the panel. A node then costs F at 17 points per panel, in
// double, whatever the distances, their number included.
//
// Each value's estimate: the rule against the one through every other point
// (9 points, its error about the square root of the 17-point rule's, relative
// to the terms' size), summed over the panels, the rounding of the terms and
// of F itself. Panels whose share is too large are halved, up to a budget;
// a distance still not vouched for at 1e-12 of its value (or at what is
// enough) is taken by LaplaceDomainEstimates, as every node was before, and
// the better estimate is kept.

#include <complex>
#include <memory>
#include <span>
#include <vector>

#include "model/Domains.h"
#include "model/SharedPath.h"

namespace nlayered {

class KernelPath {
public:
    KernelPath(const PreparedStack& stack, std::span<const long double> rho);

    // R at every distance at xi (Im xi >= 0), each with its estimate, never
    // refused; `enough` per distance as for LaplaceDomainEstimates. Safe to
    // call from several threads at once; the values do not depend on the
    // order of the calls.
    std::vector<ComplexValue> Values(std::complex<long double> xi, std::span<const long double> enough = {}) const;

    // The product rule alone, for validation: `vouched` where its estimate
    // meets 1e-12 of the value or `enough`.
    std::vector<PathValue> RuleValues(std::complex<long double> xi, std::span<const long double> enough = {}) const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace nlayered
