// Cutter definition and the profile cutter's geometry.
#include <cmath>

#include "platform/c_guard.h"
#include "stock_engine/cutter.h"
#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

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
    return std::hypot(q.x - tx, q.y - ty) - cutterProfileRadius(seg, height);
}

} // namespace

bool cutterProfileSweepContains(const StockCutter& c, Vec3 q, Vec3 p0, Vec3 p1)
{
    const Vec3 d = p1 - p0;
    for (const CutterProfileSegment& seg : c.segments) {
        double A, W;
        if (!cutterHeightInterval(q.z, p0.z, d.z, seg.z0, seg.z1, A, W))
            continue;
        for (int round = 0; round < 48 && W - A > 1e-9; ++round) {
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
        if (profileGap(seg, q, p0, d, (A + W) / 2) <= 0)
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

int stock_define_cutter(StockEngine* h, int id, int kind, double diameter, double length)
{
    return velmo::cGuard(0, [&] {
        if (!h || id < 0 || kind < 0 || kind > 2 || !validSize(diameter, length, false))
            return 0;
        velmo::StockCutter c;
        c.id = id;
        c.kind = kind;
        c.radius = diameter * 0.5;
        c.length = length;
        storeCutter(h->cutters, std::move(c));
        return 1;
    });
}

int stock_define_cutter_profile(StockEngine* h, int id, double diameter, double length, const double* rows,
                                int rowCount)
{
    return velmo::cGuard(0, [&] {
        if (!h || !rows || id < 0 || rowCount < 1 || !validSize(diameter, length, true))
            return 0;
        std::vector<velmo::CutterProfileSegment> segments(static_cast<size_t>(rowCount));
        for (int r = 0; r < rowCount; ++r) {
            const double* row = rows + size_t(r) * 24;
            velmo::CutterProfileSegment& s = segments[size_t(r)];
            s.z0 = row[0];
            s.z1 = row[1];
            if (!std::isfinite(s.z0) || !std::isfinite(s.z1) || !(s.z0 < s.z1) || !std::isfinite(row[3]))
                return 0;
            // The piece count travels as a double: truncate, keep the low four bits.
            if (std::fabs(row[3]) >= 2147483648.0)
                return 0;
            const int pieces = int(int64_t(row[3]) & 15);
            if (pieces < 1 || pieces > 5)
                return 0;
            s.pieceCount = pieces;
            for (int p = 0; p < pieces; ++p)
                for (int f = 0; f < 4; ++f) {
                    const double v = row[4 + 4 * p + f];
                    if (!std::isfinite(v))
                        return 0;
                    s.pieces[p][f] = v;
                }
        }
        velmo::StockCutter c;
        c.id = id;
        c.kind = velmo::CutterProfile;
        c.radius = diameter * 0.5;
        c.length = length;
        c.segments = std::move(segments);
        storeCutter(h->cutters, std::move(c));
        return 1;
    });
}
