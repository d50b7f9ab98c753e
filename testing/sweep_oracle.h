// A CPU oracle of the stock's exact surface, in double: a box minus the union of swept cutters,
// each decided by a plain point-in-sweep predicate, and the first point of material along a ray
// found by a dense march and bisection. Independent of the GPU's ray-surface solvers.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace velmo::test {

// A revolved profile about a vertical axis: radius by height above the tip, pieces as the stock
// takes them (zEnd, a, c, r: an arc about (a, c) when r > 0, else the line a h + c).
struct OracleProfile {
    double z0 = 0.0;
    double z1 = 0.0;
    std::vector<std::array<double, 4>> pieces;

    // The radius at height h, or -1 outside [z0, z1].
    double radius(double h) const
    {
        if (h < z0 || h > z1)
            return -1.0;
        for (const auto& p : pieces) {
            if (h <= p[0]) {
                if (p[3] > 0.0)
                    return p[1] + std::sqrt(std::max(0.0, p[3] * p[3] - (h - p[2]) * (h - p[2])));
                return p[1] * h + p[2];
            }
        }
        return -1.0;
    }
};

// One straight sweep: kind 0 flat, 1 ball (radius r, length len above the tip), 2 a profile about a
// vertical axis, moved level (a.z = b.z).
struct OracleSweep {
    double a[3] = {0, 0, 0};
    double b[3] = {0, 0, 0};
    int kind = 0;
    double r = 0.0;
    double len = 0.0;
    const OracleProfile* profile = nullptr;
};

inline double oracleSegmentDistance2(double px, double py, const double a[3], const double b[3])
{
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double dd = dx * dx + dy * dy;
    const double s = dd > 0.0 ? std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / dd, 0.0, 1.0) : 0.0;
    const double ex = px - a[0] - dx * s;
    const double ey = py - a[1] - dy * s;
    return ex * ex + ey * ey;
}

// Whether p lies in the flat cylinder (radius r, from the tip up len) at some s in [0, 1].
inline bool oracleInFlat(const double p[3], const double a[3], const double b[3], double r, double len)
{
    double s0 = 0.0;
    double s1 = 1.0;
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double q[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double dd = d[0] * d[0] + d[1] * d[1];
    if (dd > 1e-24) {
        // |q - s d| <= r in xy: a quadratic in s.
        const double c = (q[0] * d[0] + q[1] * d[1]) / dd;
        const double px = q[0] - d[0] * c;
        const double py = q[1] - d[1] * c;
        const double rest = r * r - px * px - py * py;
        if (rest < 0.0)
            return false;
        const double h = std::sqrt(rest / dd);
        s0 = std::max(s0, c - h);
        s1 = std::min(s1, c + h);
    } else if (q[0] * q[0] + q[1] * q[1] > r * r) {
        return false;
    }
    // 0 <= q.z - s d.z <= len.
    if (std::fabs(d[2]) > 1e-24) {
        const double u0 = (q[2] - len) / d[2];
        const double u1 = q[2] / d[2];
        s0 = std::max(s0, std::min(u0, u1));
        s1 = std::min(s1, std::max(u0, u1));
    } else if (q[2] < 0.0 || q[2] > len) {
        return false;
    }
    return s0 <= s1;
}

inline bool oracleInSweep(const double p[3], const OracleSweep& m)
{
    if (m.kind == 0)
        return oracleInFlat(p, m.a, m.b, m.r, m.len);
    if (m.kind == 1) {
        const double a[3] = {m.a[0], m.a[1], m.a[2] + m.r};
        const double b[3] = {m.b[0], m.b[1], m.b[2] + m.r};
        if (oracleInFlat(p, a, b, m.r, m.len - m.r))
            return true;
        const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        double s = dd > 0.0 ? ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / dd : 0.0;
        s = std::clamp(s, 0.0, 1.0);
        double e2 = 0.0;
        for (int k = 0; k < 3; ++k)
            e2 += (p[k] - a[k] - d[k] * s) * (p[k] - a[k] - d[k] * s);
        return e2 <= m.r * m.r;
    }
    const double radius = m.profile->radius(p[2] - m.a[2]);
    return radius >= 0.0 && oracleSegmentDistance2(p[0], p[1], m.a, m.b) <= radius * radius;
}

struct OracleStock {
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    std::vector<OracleSweep> sweeps;

    bool material(const double p[3]) const
    {
        for (int k = 0; k < 3; ++k)
            if (p[k] < min[k] || p[k] > max[k])
                return false;
        for (const OracleSweep& m : sweeps)
            if (oracleInSweep(p, m))
                return false;
        return true;
    }

    // Distance along the unit direction to the first point of material within reach, -1 for none:
    // a march of the given step, then bisection down to about 1e-9.
    double firstHit(const double o[3], const double d[3], double reach, double step) const
    {
        auto at = [&](double t) {
            const double p[3] = {o[0] + d[0] * t, o[1] + d[1] * t, o[2] + d[2] * t};
            return material(p);
        };
        if (at(0.0))
            return 0.0;
        double previous = 0.0;
        for (double t = step; t <= reach; t += step) {
            if (at(t)) {
                double lo = previous;
                double hi = t;
                for (int i = 0; i < 60; ++i) {
                    const double mid = 0.5 * (lo + hi);
                    (at(mid) ? hi : lo) = mid;
                }
                return hi;
            }
            previous = t;
        }
        return -1.0;
    }
};

} // namespace velmo::test
