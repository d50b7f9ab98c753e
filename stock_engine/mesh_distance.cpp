// Distance between two placed triangle meshes: a depth-first search over pairs of hierarchy
// nodes, nearer pair first, pruned by the best distance found so far, ending in exact
// triangle-pair distances. Squared distances throughout; one square root at the end.
#include "stock_engine/mesh_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace velmo {
namespace {

constexpr double kTiny = 1e-24;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

Vec3 corner(const CollTriangle& t, int k)
{
    return {t[3 * k], t[3 * k + 1], t[3 * k + 2]};
}

// The float just below (or above) c: c itself is a float here, so stepping one float outward
// keeps the box enclosing without ever leaving the finite range.
float floatBelow(double c)
{
    const float f = static_cast<float>(c);
    const float below = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return std::isfinite(below) ? below : f;
}

float floatAbove(double c)
{
    const float f = static_cast<float>(c);
    const float above = std::nextafter(f, std::numeric_limits<float>::infinity());
    return std::isfinite(above) ? above : f;
}

float extentSum(const CollMeshNode& n)
{
    return (n.max[0] - n.min[0]) + (n.max[1] - n.min[1]) + (n.max[2] - n.min[2]);
}

CollPose poseFrom(const double* p)
{
    return {{p[0], p[1], p[2], p[4], p[5], p[6], p[8], p[9], p[10]}, {p[3], p[7], p[11]}};
}

Vec3 apply(const CollPose& m, Vec3 q)
{
    return {m.r[0] * q.x + m.r[1] * q.y + m.r[2] * q.z + m.t[0], m.r[3] * q.x + m.r[4] * q.y + m.r[5] * q.z + m.t[1],
            m.r[6] * q.x + m.r[7] * q.y + m.r[8] * q.z + m.t[2]};
}

// poseA^-1 poseB, the rotation inverted by transposition.
CollPose relativePose(const CollPose& a, const CollPose& b)
{
    CollPose m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m.r[3 * i + j] = a.r[i] * b.r[j] + a.r[3 + i] * b.r[3 + j] + a.r[6 + i] * b.r[6 + j];
    }
    const double d[3] = {b.t[0] - a.t[0], b.t[1] - a.t[1], b.t[2] - a.t[2]};
    for (int i = 0; i < 3; ++i)
        m.t[i] = a.r[i] * d[0] + a.r[3 + i] * d[1] + a.r[6 + i] * d[2];
    return m;
}

Vec3 lowCorner(const Vec3 t[3])
{
    return {std::min({t[0].x, t[1].x, t[2].x}), std::min({t[0].y, t[1].y, t[2].y}),
            std::min({t[0].z, t[1].z, t[2].z})};
}

Vec3 highCorner(const Vec3 t[3])
{
    return {std::max({t[0].x, t[1].x, t[2].x}), std::max({t[0].y, t[1].y, t[2].y}),
            std::max({t[0].z, t[1].z, t[2].z})};
}

// Squared gap of two boxes, shrunk by a relative margin far above rounding so that it never
// exceeds the true squared distance of what the boxes hold.
double boxGapSquared(Vec3 lowA, Vec3 highA, Vec3 lowB, Vec3 highB)
{
    const double gx = std::max({lowA.x - highB.x, lowB.x - highA.x, 0.0});
    const double gy = std::max({lowA.y - highB.y, lowB.y - highA.y, 0.0});
    const double gz = std::max({lowA.z - highB.z, lowB.z - highA.z, 0.0});
    return (gx * gx + gy * gy + gz * gz) * (1.0 - 1e-9);
}

struct PairEntry {
    double bound;
    int32_t na;
    int32_t nb;
};

} // namespace

double collBoxGapSquared(const CollMeshNode& p, const CollMeshNode& q, const CollPose& m)
{
    double centre[3];
    double half[3];
    for (int k = 0; k < 3; ++k) {
        centre[k] = 0.5 * static_cast<double>(q.min[k]) + 0.5 * static_cast<double>(q.max[k]);
        half[k] = 0.5 * static_cast<double>(q.max[k]) - 0.5 * static_cast<double>(q.min[k]);
    }
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double* row = m.r + 3 * i;
        const double c = row[0] * centre[0] + row[1] * centre[1] + row[2] * centre[2] + m.t[i];
        const double e = std::fabs(row[0]) * half[0] + std::fabs(row[1]) * half[1] + std::fabs(row[2]) * half[2];
        const double gap = std::max(
            {static_cast<double>(p.min[i]) - (c + e), (c - e) - static_cast<double>(p.max[i]), 0.0});
        sum += gap * gap;
    }
    return sum;
}

bool segmentCrossesTriangle(Vec3 p, Vec3 q, Vec3 a, Vec3 b, Vec3 c)
{
    const Vec3 e1 = b - a;
    const Vec3 e2 = c - a;
    const Vec3 n = cross(e1, e2);
    const double den = dot(n, q - p);
    if (std::fabs(den) < kTiny)
        return false;
    const double s = dot(n, a - p) / den;
    if (s < 0.0 || s > 1.0)
        return false;
    const Vec3 d = p + (q - p) * s - a;
    const double e12 = dot(e1, e2);
    const double e11 = dot(e1, e1);
    const double e22 = dot(e2, e2);
    const double g = e12 * e12 - e11 * e22;
    if (std::fabs(g) < kTiny)
        return false;
    const double d1 = dot(d, e1);
    const double d2 = dot(d, e2);
    const double beta = (d2 * e12 - d1 * e22) / g;
    const double gamma = (d1 * e12 - d2 * e11) / g;
    return beta >= 0.0 && gamma >= 0.0 && beta + gamma <= 1.0;
}

double pointTriangleDistanceSquared(Vec3 p, Vec3 a, Vec3 b, Vec3 c)
{
    auto squared = [&](Vec3 x) { return dot(p - x, p - x); };
    const Vec3 ab = b - a;
    const Vec3 ac = c - a;
    const Vec3 ap = p - a;
    const double d1 = dot(ab, ap);
    const double d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0)
        return squared(a);
    const Vec3 bp = p - b;
    const double d3 = dot(ab, bp);
    const double d4 = dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3)
        return squared(b);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
        return squared(a + ab * (d1 / (d1 - d3)));
    const Vec3 cp = p - c;
    const double d5 = dot(ab, cp);
    const double d6 = dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6)
        return squared(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
        return squared(a + ac * (d2 / (d2 - d6)));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0)
        return squared(b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))));
    const double denom = va + vb + vc;
    return squared(a + ab * (vb / denom) + ac * (vc / denom));
}

double segmentSegmentDistanceSquared(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2)
{
    const Vec3 d1 = q1 - p1;
    const Vec3 d2 = q2 - p2;
    const Vec3 r = p1 - p2;
    const double a = dot(d1, d1);
    const double e = dot(d2, d2);
    const double f = dot(d2, r);
    double s = 0.0;
    double t = 0.0;
    if (a <= kTiny && e <= kTiny)
        return dot(r, r);
    if (a <= kTiny) {
        t = std::clamp(f / e, 0.0, 1.0);
    } else if (e <= kTiny) {
        s = std::clamp(-dot(d1, r) / a, 0.0, 1.0);
    } else {
        const double b = dot(d1, d2);
        const double c = dot(d1, r);
        const double den = a * e - b * b;
        s = den > kTiny ? std::clamp((b * f - c * e) / den, 0.0, 1.0) : 0.0;
        t = (b * s + f) / e;
        if (t < 0.0) {
            t = 0.0;
            s = std::clamp(-c / a, 0.0, 1.0);
        } else if (t > 1.0) {
            t = 1.0;
            s = std::clamp((b - c) / a, 0.0, 1.0);
        }
    }
    const Vec3 gap = (p1 + d1 * s) - (p2 + d2 * t);
    return dot(gap, gap);
}

double triangleDistanceSquared(const Vec3 t[3], const Vec3 u[3])
{
    for (int k = 0; k < 3; ++k) {
        const int next = (k + 1) % 3;
        if (segmentCrossesTriangle(t[k], t[next], u[0], u[1], u[2]) ||
            segmentCrossesTriangle(u[k], u[next], t[0], t[1], t[2]))
            return 0.0;
    }
    double best = kInfinity;
    for (int k = 0; k < 3; ++k) {
        best = std::min(best, pointTriangleDistanceSquared(t[k], u[0], u[1], u[2]));
        best = std::min(best, pointTriangleDistanceSquared(u[k], t[0], t[1], t[2]));
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            best = std::min(best, segmentSegmentDistanceSquared(t[i], t[(i + 1) % 3], u[j], u[(j + 1) % 3]));
    return best;
}

} // namespace velmo

using velmo::CollMeshNode;
using velmo::CollTriangle;
using velmo::kInfinity;

bool CollMesh::build(const float* input, std::size_t count)
{
    triangles.clear();
    nodes.clear();
    exactBoxes.clear();
    if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    for (std::size_t i = 0; i < count * 9; ++i) {
        if (!std::isfinite(input[i]))
            return false;
    }
    triangles.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        for (int k = 0; k < 9; ++k)
            triangles[i][k] = static_cast<double>(input[9 * i + k]);
    if (count > 0) {
        nodes.reserve(count);
        exactBoxes.reserve(count);
        collMeshBuildNode(0, static_cast<int32_t>(count));
    }
    return true;
}

int32_t CollMesh::collMeshBuildNode(int32_t first, int32_t end)
{
    // Rounding outward is monotonic, so rounding the double extremes once gives the same box as
    // rounding every corner.
    double low[3] = {kInfinity, kInfinity, kInfinity};
    double high[3] = {-kInfinity, -kInfinity, -kInfinity};
    for (int32_t i = first; i < end; ++i) {
        const CollTriangle& t = triangles[static_cast<std::size_t>(i)];
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], t[3 * c + k]);
                high[k] = std::max(high[k], t[3 * c + k]);
            }
        }
    }
    CollMeshNode node;
    for (int k = 0; k < 3; ++k) {
        node.min[k] = velmo::floatBelow(low[k]);
        node.max[k] = velmo::floatAbove(high[k]);
    }
    node.left = -1;
    node.right = -1;
    node.first = first;
    node.count = end - first;
    const int32_t index = static_cast<int32_t>(nodes.size());
    nodes.push_back(node);
    exactBoxes.push_back({low[0], low[1], low[2], high[0], high[1], high[2]});
    if (end - first <= 4)
        return index;

    const float ex = node.max[0] - node.min[0];
    const float ey = node.max[1] - node.min[1];
    const float ez = node.max[2] - node.min[2];
    const int axis = ez > std::max(ex, ey) ? 2 : (ey > ex ? 1 : 0);
    const int32_t mid = first + (end - first) / 2;
    auto key = [axis](const CollTriangle& t) { return t[axis] + t[3 + axis] + t[6 + axis]; };
    std::nth_element(triangles.begin() + first, triangles.begin() + mid, triangles.begin() + end,
                     [&](const CollTriangle& l, const CollTriangle& r) { return key(l) < key(r); });

    const int32_t left = collMeshBuildNode(first, mid);
    const int32_t right = collMeshBuildNode(mid, end);
    nodes[index].left = left;
    nodes[index].right = right;
    nodes[index].count = 0;
    return index;
}

namespace velmo {
namespace {

// Squared gap between two exact node boxes, the second carried by m, as collBoxGapSquared does
// with the float boxes.
double exactGapSquared(const std::array<double, 6>& p, const std::array<double, 6>& q, const CollPose& m)
{
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double* row = m.r + 3 * i;
        double c = m.t[i], e = 0.0;
        for (int k = 0; k < 3; ++k) {
            c += row[k] * (0.5 * q[k] + 0.5 * q[3 + k]);
            e += std::fabs(row[k]) * (0.5 * q[3 + k] - 0.5 * q[k]);
        }
        const double gap = std::max({p[i] - (c + e), (c - e) - p[3 + i], 0.0});
        sum += gap * gap;
    }
    return sum;
}

double largestMagnitude(const std::array<double, 6>& box)
{
    double m = 0.0;
    for (double v : box)
        m = std::max(m, std::fabs(v));
    return m;
}

} // namespace
} // namespace velmo

double collMeshDistance(const CollMesh& a, const double poseA[12], const CollMesh& b, const double poseB[12],
                        double stopDistance, velmo::CollSearchWork* work)
{
    using namespace velmo;
    if (a.nodes.empty() || b.nodes.empty())
        return kInfinity;
    const CollPose m = relativePose(poseFrom(poseA), poseFrom(poseB));
    const double stop2 = stopDistance > 0.0 ? stopDistance * stopDistance : 0.0;
    double best = kInfinity;
    CollSearchWork counted;
    // What rounding can hide of a gap between exact boxes: far below the float input's own
    // precision, so a pair pruned by it could lower the answer by no more than that.
    const double scale = largestMagnitude(a.exactBoxes[0]) + largestMagnitude(b.exactBoxes[0]) + std::fabs(m.t[0]) +
                         std::fabs(m.t[1]) + std::fabs(m.t[2]);
    const double slack = 1e-13 * scale;
    // How far the float boxes, rounded to floats and then one float outward, can lie inside the
    // exact ones (a generous bound): a pair whose float gap falls short of the best by more
    // cannot be settled by its exact boxes either, and skips their test.
    const double floatSlack = 64.0 * double(std::numeric_limits<float>::epsilon()) * scale;
    double tieLimit = kInfinity; // exact squared gaps at or above it cannot improve on best
    double tieZone = kInfinity;  // float squared gaps below it are not worth the exact test
    auto lowerBest = [&](double d2) {
        if (!(d2 < best))
            return;
        best = d2;
        const double reach = std::sqrt(best) - slack;
        tieLimit = reach > 0.0 ? reach * reach : kInfinity;
        const double zone = reach - floatSlack;
        tieZone = zone > 0.0 ? zone * zone : 0.0;
    };
    auto answer = [&]() {
        if (work)
            *work = counted;
        return std::sqrt(best);
    };

    std::vector<PairEntry> stack;
    stack.reserve(128);
    stack.push_back({collBoxGapSquared(a.nodes[0], b.nodes[0], m), 0, 0});
    while (!stack.empty()) {
        const PairEntry entry = stack.back();
        stack.pop_back();
        ++counted.nodePairs;
        if (entry.bound >= best)
            continue;
        // The float boxes, rounded outward, lie a little closer than the triangles they hold, so a
        // pair exactly as far apart as the best (parallel copies, stacked coincident triangles)
        // passes the test above; the exact boxes show that it cannot improve on the best.
        if (entry.bound >= tieZone &&
            exactGapSquared(a.exactBoxes[size_t(entry.na)], b.exactBoxes[size_t(entry.nb)], m) >= tieLimit)
            continue;
        const CollMeshNode& na = a.nodes[entry.na];
        const CollMeshNode& nb = b.nodes[entry.nb];
        const bool leafA = na.left < 0;
        const bool leafB = nb.left < 0;
        if (leafA && leafB) {
            // The second leaf's triangles are carried into a's frame once for all pairs, with
            // their boxes there.
            Vec3 carried[4][3];
            Vec3 carriedLow[4];
            Vec3 carriedHigh[4];
            for (int32_t j = 0; j < nb.count; ++j) {
                for (int c = 0; c < 3; ++c)
                    carried[j][c] = apply(m, corner(b.triangles[nb.first + j], c));
                carriedLow[j] = lowCorner(carried[j]);
                carriedHigh[j] = highCorner(carried[j]);
            }
            for (int32_t i = 0; i < na.count; ++i) {
                const CollTriangle& ta = a.triangles[na.first + i];
                const Vec3 t[3] = {corner(ta, 0), corner(ta, 1), corner(ta, 2)};
                const Vec3 low = lowCorner(t);
                const Vec3 high = highCorner(t);
                for (int32_t j = 0; j < nb.count; ++j) {
                    // A pair whose boxes are already best apart can lower neither the best nor
                    // the moment the search stops early; the exact test is skipped.
                    if (boxGapSquared(low, high, carriedLow[j], carriedHigh[j]) >= best)
                        continue;
                    ++counted.trianglePairs;
                    lowerBest(triangleDistanceSquared(t, carried[j]));
                    if (best <= stop2)
                        return answer();
                }
            }
            continue;
        }
        const bool splitA = !leafA && (leafB || extentSum(na) >= extentSum(nb));
        PairEntry first;
        PairEntry second;
        if (splitA) {
            first = {collBoxGapSquared(a.nodes[na.left], nb, m), na.left, entry.nb};
            second = {collBoxGapSquared(a.nodes[na.right], nb, m), na.right, entry.nb};
        } else {
            first = {collBoxGapSquared(na, b.nodes[nb.left], m), entry.na, nb.left};
            second = {collBoxGapSquared(na, b.nodes[nb.right], m), entry.na, nb.right};
        }
        // Nearer pair on top; on a tie the left pair is searched first.
        const PairEntry& far = first.bound > second.bound ? first : second;
        const PairEntry& near = first.bound > second.bound ? second : first;
        if (far.bound < best)
            stack.push_back(far);
        if (near.bound < best)
            stack.push_back(near);
    }
    return answer();
}
