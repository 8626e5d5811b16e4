#include "model/FixedRule.h"

#include <algorithm>
#include <cmath>

#include "model/BackTransform.h"
#include "model/GaussLegendre960Fine.h"
#include "model/Gauss_weight.h"
#include "model/Reflectance.h"
#include "numerics/Hankel.h"
#include "numerics/Quadrature.h"

namespace nlayered {

FixedRule FixedRuleOf(const MediumModel& model) {
    FixedRule rule;
    rule.s_max = UpperIntegrationLimit(model);
    rule.s = IntegrationPoints(rule.s_max);
    const long double d = 0.5L * rule.s_max;
    rule.weight.resize(rule.s.size());
    for (std::size_t k = 0; k < GaussLegendre960.weights.size(); ++k)
        rule.weight[2 * k] = rule.weight[2 * k + 1] = d * static_cast<long double>(GaussLegendre960.weights[k]);
    // The upper one of the outermost pair.
    rule.outermost = rule.s.size() - 2;
    return rule;
}

FixedRule FineRuleOf(const MediumModel& model) {
    return RuleOver(0.0L, UpperIntegrationLimit(model), GaussLegendre960Fine);
}

// Panels of the 7-point Gauss rule, each q periods of J0(s rho) long at the
// farthest distance the 960 points resolve (musp_1 rho = 30). There the rule is good to
// about 2e-15 (q pi)^14 of the panel's share, and the panels' sum is about
// `reduction` times the bound, so q is held where that error stays below a
// tenth of the bound: 2 periods for a reduction up to 100, 1.1 at 1e6. The
// integrand falls like e^(-s z0) beyond s_max, so the tail shrinks by
// `reduction` after ln(reduction)/z0, and by e after another 1/z0 against the
// slow growth of its factor s; the panels end at 15 musp_1 beyond s_max at the
// latest.
FixedRule ExtensionOf(const MediumModel& model, long double s_max, long double reduction) {
    const long double periods =
        std::min(2.0L, std::pow(0.1L / (2e-15L * std::max(reduction, 1.0L)), 1.0L / 14.0L) / kPi);
    const long double width = periods * 2.0L * kPi * model.musp[0] / 30.0L;
    const long double reach =
        std::min(15.0L * model.musp[0], (std::log(std::max(reduction, 1.0L)) + 1.0L) / model.z0);
    const std::size_t panels = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(reach / width)));
    FixedRule rule;
    rule.s_max = s_max + static_cast<long double>(panels) * width;
    const long double d = 0.5L * width;
    for (std::size_t p = 0; p < panels; ++p) {
        const long double c = s_max + (static_cast<long double>(p) + 0.5L) * width;
        for (std::size_t k = 0; k < 3; ++k) {
            const long double t = d * kKronrodNodes[2 * k + 1];
            rule.s.insert(rule.s.end(), {c + t, c - t});
            rule.weight.insert(rule.weight.end(), 2, d * kGaussWeights[k]);
        }
        rule.s.push_back(c);
        rule.weight.push_back(d * kGaussWeights[3]);
    }
    rule.outermost = rule.s.size() - 7;
    return rule;
}

FixedRule RuleOver(long double a, long double b, const GaussLegendreRule<long double>& rule) {
    FixedRule out;
    out.s_max = b;
    const long double c = 0.5L * (a + b), d = 0.5L * (b - a);
    for (std::size_t k = 0; k < rule.nodes.size(); ++k) {
        const long double t = d * rule.nodes[k];
        out.s.insert(out.s.end(), {c + t, c - t});
        out.weight.insert(out.weight.end(), 2, d * rule.weights[k]);
    }
    out.outermost = out.s.size() - 2;
    return out;
}

std::vector<long double> BesselValues(const FixedRule& rule, long double rho) {
    const ThreadBesselJ0 J0;
    std::vector<long double> J(rule.s.size());
    for (std::size_t j = 0; j < J.size(); ++j) J[j] = J0(static_cast<double>(rule.s[j] * rho));
    return J;
}

}  // namespace nlayered
