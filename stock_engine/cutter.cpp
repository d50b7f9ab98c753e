// Cutter definition and the profile cutter's geometry.
#include <algorithm>
#include <cmath>
#include <limits>

#include "stock_engine/cutter.h"
#include "stock_engine/stock_engine.h"

namespace velmo {

double cutterProfileRadius(const CutterProfileSegment& s, double z)
{
    const int count = s.pieceCount;
    int p = count - 1;
    for (int i = 0; i < count; ++i)
        if (z <= s.pieces[i][0]) {
            p = i;
            break;
        }
    const double a = s.pieces[p][1], c = s.pieces[p][2], R = s.pieces[p][3];
    if (R > 0)
        return a + std::sqrt(std::max(0.0, R * R - (z - c) * (z - c)));
    return c + a * z;
}

namespace {

// Horizontal distance from q to the tip at s minus the profile radius at q's height above it.
double profileGap(const CutterProfileSegment& seg, Vec3 q, Vec3 p0, Vec3 d, double s)
{
    const double tx = p0.x + s * d.x, ty = p0.y + s * d.y, tz = p0.z + s * d.z;
    const double height = std::clamp(q.z - tz, seg.z0, seg.z1);
    const double ex = q.x - tx, ey = q.y - ty;
    return std::sqrt(ex * ex + ey * ey) - cutterProfileRadius(seg, height);
}

} // namespace

namespace {

// Largest radius the segment reaches at heights in [h0, h1] (an upper bound: each piece is taken
// over the closed range of heights that select it).
double profileReach(const CutterProfileSegment& s, double h0, double h1)
{
    double reach = -std::numeric_limits<double>::infinity();
    double below = -std::numeric_limits<double>::infinity(); // highest zEnd of the earlier pieces
    for (int p = 0; p < s.pieceCount; ++p) {
        const double zEnd = s.pieces[p][0], a = s.pieces[p][1], c = s.pieces[p][2], R = s.pieces[p][3];
        const double lo = std::max(h0, below);
        const double hi = p == s.pieceCount - 1 ? h1 : std::min(h1, zEnd);
        below = std::max(below, zEnd);
        if (!(lo <= hi))
            continue;
        if (R > 0) {
            const double gap = c < lo ? lo - c : (c > hi ? c - hi : 0.0);
            reach = std::max(reach, a + std::sqrt(std::max(0.0, R * R - gap * gap)));
        } else {
            reach = std::max(reach, std::max(c + a * lo, c + a * hi));
        }
    }
    return reach;
}

// True when no parameter in [A, W] can bring q inside the segment: the horizontal distance,
// convex in s, stays above the largest radius of the heights that the interval spans.
bool profileOutOfReach(const CutterProfileSegment& seg, Vec3 q, Vec3 p0, Vec3 d, double dxy2, double A, double W)
{
    double hA = std::clamp(q.z - (p0.z + A * d.z), seg.z0, seg.z1);
    double hW = std::clamp(q.z - (p0.z + W * d.z), seg.z0, seg.z1);
    if (hA > hW)
        std::swap(hA, hW);
    const double reach = profileReach(seg, hA, hW);
    if (reach < 0)
        return true;
    double sc = A;
    if (dxy2 > 1e-24)
        sc = ((q.x - p0.x) * d.x + (q.y - p0.y) * d.y) / dxy2;
    sc = std::clamp(sc, A, W);
    const double ex = q.x - p0.x - sc * d.x, ey = q.y - p0.y - sc * d.y;
    const double limit = reach * (1 + 1e-9) + 1e-12;
    return ex * ex + ey * ey > limit * limit;
}

} // namespace

// Golden-section search per segment for a parameter whose gap is not positive. The search itself
// decides the answer; the reach test only ends it early once no remaining probe can succeed.
bool cutterProfileSweepContains(const StockCutter& c, Vec3 q, Vec3 p0, Vec3 p1)
{
    const Vec3 d = p1 - p0;
    const double dxy2 = d.x * d.x + d.y * d.y;
    for (const CutterProfileSegment& seg : c.segments) {
        double A, W;
        if (!cutterHeightInterval(q.z, p0.z, d.z, seg.z0, seg.z1, A, W))
            continue;
        bool out = false;
        for (int round = 0; round < 48 && W - A > 1e-9; ++round) {
            if (profileOutOfReach(seg, q, p0, d, dxy2, A, W)) {
                out = true;
                break;
            }
            const double sE = A + 0.382 * (W - A);
            const double sL = A + 0.618 * (W - A);
            const double gE = profileGap(seg, q, p0, d, sE);
            const double gL = profileGap(seg, q, p0, d, sL);
            if (gE <= 0 || gL <= 0)
                return true;
            if (gE < gL)
                W = sL;
            else
                A = sE;
        }
        if (!out && profileGap(seg, q, p0, d, (A + W) / 2) <= 0)
            return true;
    }
    return false;
}

} // namespace velmo

namespace {

void storeCutter(std::vector<velmo::StockCutter>& cutters, velmo::StockCutter&& c)
{
    for (velmo::StockCutter& e : cutters)
        if (e.id == c.id) {
            e = std::move(c);
            return;
        }
    cutters.push_back(std::move(c));
}

bool validSize(double diameter, double length, bool lengthPositive)
{
    return std::isfinite(diameter) && std::isfinite(length) && diameter > 0 &&
           (lengthPositive ? length > 0 : length >= 0);
}

} // namespace

bool StockEngine::defineCutter(int id, int kind, double diameter, double length)
{
    if (id < 0 || kind < 0 || kind > 2 || !validSize(diameter, length, false))
        return false;
    velmo::StockCutter c;
    c.id = id;
    c.kind = kind;
    c.radius = diameter * 0.5;
    c.length = length;
    storeCutter(cutters, std::move(c));
    return true;
}

bool StockEngine::defineCutterProfile(int id, double diameter, double length, const double* rows, int rowCount)
{
    if (id < 0 || rowCount < 1 || !validSize(diameter, length, true))
        return false;
    std::vector<velmo::CutterProfileSegment> segments(static_cast<size_t>(rowCount));
    for (int r = 0; r < rowCount; ++r) {
        const double* row = rows + size_t(r) * 24;
        velmo::CutterProfileSegment& s = segments[size_t(r)];
        s.z0 = row[0];
        s.z1 = row[1];
        if (!std::isfinite(s.z0) || !std::isfinite(s.z1) || !(s.z0 < s.z1) || !std::isfinite(row[3]))
            return false;
        // The piece count travels as a double: truncate, keep the low four bits.
        if (std::fabs(row[3]) >= 2147483648.0)
            return false;
        const int pieces = int(int64_t(row[3]) & 15);
        if (pieces < 1 || pieces > 5)
            return false;
        s.pieceCount = pieces;
        for (int p = 0; p < pieces; ++p)
            for (int f = 0; f < 4; ++f) {
                const double v = row[4 + 4 * p + f];
                if (!std::isfinite(v))
                    return false;
                s.pieces[p][f] = v;
            }
    }
    velmo::StockCutter c;
    c.id = id;
    c.kind = velmo::CutterProfile;
    c.radius = diameter * 0.5;
    c.length = length;
    c.segments = std::move(segments);
    storeCutter(cutters, std::move(c));
    return true;
}
