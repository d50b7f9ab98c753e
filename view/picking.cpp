/*
 * Finds the path segment nearest the mouse on screen and describes the block of segments that
 * share its source id. A rebuild projects the shown segments to pixels and files them in square
 * tiles; a search measures the mouse's distance to those in the nearby tiles and stores the result
 * as the view's last pick. Block information and the marker are worked out later from that stored
 * pick. The search uses the bins as they are, so the caller must check that they are current and
 * rebuild them first.
 */
#include "view/picking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "toolpath/path_model.h"
#include "toolpath/path_styles.h"
#include "view/frame_render.h"

namespace velmo {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kToDegrees = 180.0 / kPi;
constexpr int kTile = 32;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Segment i owns vertices 2 * i and 2 * i + 1. Taking the shortest list keeps an index below this
// count valid in all three: 10 ids, 18 vertices and 10 segment records give 9.
std::size_t segmentCount(const ToolpathView& view)
{
    return std::min({view.path.sourceIds.size(), view.path.pathVertices.size() / 2, view.path.pathSegments.size()});
}

// The retract flag is tested before the kind, so a retract move follows showRetract whatever its
// kind. Kinds other than 0 and 1 count as arcs.
bool motionShown(const ToolpathView& view, const PathSegment& segment)
{
    if (segment.retract != 0)
        return view.styles.showRetract;
    if (segment.kind == 0)
        return view.styles.showRapid;
    if (segment.kind == 1)
        return view.styles.showFeed;
    return view.styles.showArc;
}

bool segmentShown(ToolpathView& view, std::size_t i)
{
    const PathModel model = pathModel(view);
    if (view.drawn.pathFiltered && i < view.drawn.segmentVisible.size() && view.drawn.segmentVisible[i] == 0)
        return false;
    if (view.styles.sourceRangesOn && !inVisibleSourceRanges(model, view.path.sourceIds[i]))
        return false;
    return motionShown(view, view.path.pathSegments[i]);
}

// Clips the screen segment to the box; false when nothing of it lies inside.
bool clipToBox(double& x0, double& y0, double& x1, double& y1, double lo[2], double hi[2])
{
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    double t0 = 0.0;
    double t1 = 1.0;
    // One box side is the condition p * t <= q. A negative p means the line enters there and may
    // raise t0; a positive p means it leaves and may lower t1. For x from -10 to 30 against a low
    // side of 0, p is -40 and q is -10, so t0 becomes 0.25.
    const auto edge = [&](double p, double q) {
        if (p == 0.0)
            return q >= 0.0;
        const double r = q / p;
        if (p < 0.0) {
            if (r > t1)
                return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0)
                return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    if (!edge(-dx, x0 - lo[0]) || !edge(dx, hi[0] - x0) || !edge(-dy, y0 - lo[1]) || !edge(dy, hi[1] - y0))
        return false;
    const double ax = x0 + t0 * dx;
    const double ay = y0 + t0 * dy;
    const double bx = x0 + t1 * dx;
    const double by = y0 + t1 * dy;
    // Rounding may leave an end a hair outside the box; the tile conversion needs it inside.
    x0 = std::clamp(ax, lo[0], hi[0]);
    y0 = std::clamp(ay, lo[1], hi[1]);
    x1 = std::clamp(bx, lo[0], hi[0]);
    y1 = std::clamp(by, lo[1], hi[1]);
    return true;
}

// Adds segment index to every tile that a sample every 16 pixels along the screen segment falls in.
// The segment is clipped to the tile grid widened by one tile first, so a segment reaching far off
// the screen costs no more than one crossing it, and only bounded values are converted to int.
void binSegment(PickGrid& grid, std::uint32_t index, double x0, double y0, double x1, double y1)
{
    // An 800 x 600 viewport has 25 x 19 tiles, so the box runs from -32 to 832 and from -32 to
    // 640. Truncation puts positions between -32 and 0 into tile 0, so a segment just outside the
    // edge can still be hit.
    double lo[2] = {-kTile, -kTile};
    double hi[2] = {static_cast<double>(grid.tilesX + 1) * kTile, static_cast<double>(grid.tilesY + 1) * kTile};
    if (!clipToBox(x0, y0, x1, y1, lo, hi))
        return;
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const int steps = std::max(1, static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy)) / 16.0)));
    std::int64_t last = -1;
    for (int j = 0; j <= steps; ++j) {
        const double f = static_cast<double>(j) / steps;
        // Truncation toward zero, as the tiles were always counted.
        const int tx = static_cast<int>((x0 + f * dx) / kTile);
        const int ty = static_cast<int>((y0 + f * dy) / kTile);
        if (tx < 0 || ty < 0 || tx >= grid.tilesX || ty >= grid.tilesY)
            continue;
        const std::int64_t tile = tx + static_cast<std::int64_t>(ty) * grid.tilesX;
        if (tile == last)
            continue;
        grid.tiles[static_cast<std::size_t>(tile)].push_back(index);
        last = tile;
    }
}

// Turns stored axes into machine axes: stored (1, 2, 3) becomes machine (1, -3, 2).
void machinePoint(const PathVertex& v, double out[3])
{
    out[0] = v.x;
    out[1] = -static_cast<double>(v.z);
    out[2] = v.y;
}

double segmentLength(const PathVertex& a, const PathVertex& b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz);
}

double angleDegrees(double a, double b)
{
    return std::atan2(b, a) * kToDegrees;
}

} // namespace

// Takes the angles in degrees. The fixture matrix is kept as a pointer, not copied, so it has to
// outlive the camera.
PickCamera::PickCamera(float angleY, float angleX, float angleZ, const float t[3], const float* fixtureMatrix)
    : cosY(std::cos(angleY * kPi / 180.0)), sinY(std::sin(angleY * kPi / 180.0)),
      cosX(std::cos(angleX * kPi / 180.0)), sinX(std::sin(angleX * kPi / 180.0)),
      cosZ(std::cos(angleZ * kPi / 180.0)), sinZ(std::sin(angleZ * kPi / 180.0)), target{t[0], t[1], t[2]},
      fixture(fixtureMatrix)
{
}

// The fixture moves the point before the target is subtracted, so the target is in the frame after
// the fixture. The rotations then run about y, x and z, and their order matters. With angleY at 90
// and the others at 0, a point 1 beyond the target in x gets depth -1.
void viewCameraTransform(const PickCamera& camera, const float point[3], double out[3])
{
    double p[3] = {point[0], point[1], point[2]};
    if (camera.fixture != nullptr) {
        const float* m = camera.fixture;
        const double q[3] = {p[0], p[1], p[2]};
        for (int row = 0; row < 3; ++row)
            p[row] = m[row] * q[0] + m[4 + row] * q[1] + m[8 + row] * q[2] + m[12 + row];
    }
    const double dx = p[0] - camera.target[0];
    const double dy = p[1] - camera.target[1];
    const double dz = p[2] - camera.target[2];
    const double x1 = camera.cosY * dx + camera.sinY * dz;
    const double z1 = camera.cosY * dz - camera.sinY * dx;
    const double y2 = camera.cosX * dy - camera.sinX * z1;
    out[2] = camera.sinX * dy + camera.cosX * z1;
    out[0] = camera.cosZ * x1 - camera.sinZ * y2;
    out[1] = camera.sinZ * x1 + camera.cosZ * y2;
}

bool pickGridCurrent(const ToolpathView& view, int width, int height, const float camera[7])
{
    const PickGrid& grid = view.pick.grid;
    if (view.drawn.pickGridDirty || grid.width != width || grid.height != height)
        return false;
    for (int i = 0; i < 7; ++i) {
        if (!(std::fabs(static_cast<double>(camera[i]) - grid.camera[i]) <= 1e-5))
            return false;
    }
    return true;
}

void pickRebuildGrid(ToolpathView& view, int width, int height, const float camera[7])
{
    PickGrid& grid = view.pick.grid;
    const std::size_t n = segmentCount(view);
    // Sized before anything is stored, so a failed allocation leaves a grid that is still marked stale.
    view.drawn.pickGridDirty = true;
    // Segments that the loop skips keep old or unused values here; their clip entries of 0 tell
    // pickSearch not to read them.
    grid.screenEnds.resize(4 * n);
    grid.clip.assign(4 * n, 0.0);
    const int tilesX = (width + kTile - 1) / kTile;
    const int tilesY = (height + kTile - 1) / kTile;
    grid.tiles.resize(static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesY));
    for (auto& tile : grid.tiles)
        tile.clear();
    grid.width = width;
    grid.height = height;
    grid.tilesX = tilesX;
    grid.tilesY = tilesY;
    std::copy(camera, camera + 7, grid.camera);

    const double distance = std::max(static_cast<double>(camera[3]), 0.001);
    const PickCamera cam(camera[0], camera[1], camera[2], camera + 4,
                         view.machines.fixtureOn ? view.machines.fixtureMatrix : nullptr);
    // The eye sits e in front of the target, and s is the pixels per unit at the target's depth,
    // where both projections have the same scale. Height 800 and distance 100 give s = 8 and
    // planes at about 1.2 and 10120.7.
    const double e = 1.2071068 * distance;
    const double s = height / distance;
    const double nearPlane = 0.01 * e;
    const double farPlane = std::max(100.0 * distance, 1000.0) + e;
    const double halfW = width / 2.0;
    const double halfH = height / 2.0;

    for (std::size_t i = 0; i < n; ++i) {
        if (!segmentShown(view, i))
            continue;
        const PathVertex& va = view.path.pathVertices[2 * i];
        const PathVertex& vb = view.path.pathVertices[2 * i + 1];
        const float pa[3] = {va.x, va.y, va.z};
        const float pb[3] = {vb.x, vb.y, vb.z};
        double a[3];
        double b[3];
        viewCameraTransform(cam, pa, a);
        viewCameraTransform(cam, pb, b);
        if (!std::isfinite(a[0] + a[1] + a[2] + b[0] + b[1] + b[2]))
            continue;
        double t0 = 0.0, t1 = 1.0, z0 = 1.0, z1 = 1.0;
        double k0 = s, k1 = s;
        if (view.display.perspective) {
            const double eye = e - a[2];
            const double c = a[2] - b[2];
            if (std::fabs(c) < 1e-12) {
                if (eye < nearPlane || eye > farPlane)
                    continue;
            } else {
                // Which plane is crossed first depends on the segment's direction, hence the min
                // and max. With eye = 10, c = -20, near 1 and far 1000, tn is 0.45 and tf is
                // -49.5, so the part from 0 to 0.45 is kept.
                const double tn = (nearPlane - eye) / c;
                const double tf = (farPlane - eye) / c;
                t0 = std::max(std::min(tn, tf), 0.0);
                t1 = std::min(std::max(tn, tf), 1.0);
                if (t0 > t1)
                    continue;
            }
            z0 = eye + c * t0;
            z1 = eye + c * t1;
            double pa0[3], pb1[3];
            for (int k = 0; k < 3; ++k) {
                pa0[k] = a[k] + (b[k] - a[k]) * t0;
                pb1[k] = a[k] + (b[k] - a[k]) * t1;
            }
            std::copy(pa0, pa0 + 3, a);
            std::copy(pb1, pb1 + 3, b);
            k0 = e / z0 * s;
            k1 = e / z1 * s;
        }
        const double x0 = halfW + k0 * a[0];
        const double y0 = halfH - k0 * a[1];
        const double x1 = halfW + k1 * b[0];
        const double y1 = halfH - k1 * b[1];
        if (!std::isfinite(x0 + y0 + x1 + y1))
            continue;
        // Stored once every test has passed. The eye distance in clip[2] is then above 0, which is
        // how pickSearch tells a built segment from a skipped one.
        double* clip = &grid.clip[4 * i];
        clip[0] = t0;
        clip[1] = t1;
        clip[2] = z0;
        clip[3] = z1;
        double* ends = &grid.screenEnds[4 * i];
        ends[0] = x0;
        ends[1] = y0;
        ends[2] = x1;
        ends[3] = y1;
        binSegment(grid, static_cast<std::uint32_t>(i), x0, y0, x1, y1);
    }
    // Cleared last, so an exception while binning leaves the grid marked stale.
    view.drawn.pickGridDirty = false;
}

std::uint32_t pickSearch(ToolpathView& view, int mouseX, int mouseY, float radius)
{
    const PickGrid& grid = view.pick.grid;
    const double r2 = static_cast<double>(radius) * radius;
    const double mx = mouseX;
    const double my = mouseY;
    const int tileX = mouseX / kTile;
    const int tileY = mouseY / kTile;
    // Starting at the squared radius means a hit must be nearer than radius. The comparison is
    // strict, so meeting a segment again in another tile changes nothing. Depth plays no part.
    double best2 = r2;
    std::int64_t best = -1;
    double bestG = 0.0;
    for (int ty = tileY - 1; ty <= tileY + 1; ++ty) {
        if (ty < 0 || ty >= grid.tilesY)
            continue;
        for (int tx = tileX - 1; tx <= tileX + 1; ++tx) {
            if (tx < 0 || tx >= grid.tilesX)
                continue;
            for (const std::uint32_t i : grid.tiles[tx + static_cast<std::size_t>(ty) * grid.tilesX]) {
                const double* p = &grid.screenEnds[4 * static_cast<std::size_t>(i)];
                const double dx = p[2] - p[0];
                const double dy = p[3] - p[1];
                const double len2 = dx * dx + dy * dy;
                const double u = len2 <= 1e-12 ? 0.0
                                               : std::clamp(((mx - p[0]) * dx + (my - p[1]) * dy) / len2, 0.0, 1.0);
                const double ex = p[0] + u * dx - mx;
                const double ey = p[1] + u * dy - my;
                const double d2 = ex * ex + ey * ey;
                if (!(d2 < best2))
                    continue;
                best2 = d2;
                best = i;
                const double* c = &grid.clip[4 * static_cast<std::size_t>(i)];
                // In perspective, equal steps on screen are not equal steps along the path, so u
                // is weighted by the eye distances. With the whole segment visible, distances 1
                // and 3 and u = 0.5, g is 0.5 * 1 / (1.5 + 0.5) = 0.25. Equal distances give g =
                // u.
                bestG = c[0] + (c[1] - c[0]) * u * c[2] / ((1.0 - u) * c[3] + u * c[2]);
            }
        }
    }

    LastPick pick;
    if (best < 0) {
        view.pick.lastPick = pick;
        return 0;
    }
    const auto segment = static_cast<std::uint64_t>(best);
    const std::uint32_t id = view.path.sourceIds[segment];
    // A hit on source id 0 does not count as a pick: segment and position are stored, but picked
    // stays false and 0 is returned.
    pick.picked = id != 0;
    pick.segment = segment;
    std::uint64_t chosen = segment;
    double g = bestG;
    if (pick.picked) {
        std::uint64_t first = 0, end = 0;
        pickBlockAround(view, segment, first, end);
        // A block end whose segment was left out of this build has no screen position.
        const double* cs = &grid.clip[4 * first];
        const double* ce = &grid.clip[4 * (end - 1)];
        double ws = kInfinity;
        double we = kInfinity;
        // If the near or far plane cut the start off, cs[0] is above 0 and the stored pixels
        // belong to the cut, not to the block's start. The distance then stays infinite and cannot
        // snap.
        if (cs[2] != 0.0 && cs[0] == 0.0) {
            const double* p = &grid.screenEnds[4 * first];
            ws = (p[0] - mx) * (p[0] - mx) + (p[1] - my) * (p[1] - my);
        }
        if (ce[2] != 0.0 && ce[1] == 1.0) {
            const double* p = &grid.screenEnds[4 * (end - 1)];
            we = (p[2] - mx) * (p[2] - mx) + (p[3] - my) * (p[3] - my);
        }
        // With a radius of 10, a start 6 pixels away and an end 8 away, both qualify and the start
        // wins; a tie also goes to the start.
        if (r2 >= ws || r2 >= we) {
            pick.snapped = true;
            if (ws <= we) {
                chosen = first;
                g = 0.0;
            } else {
                chosen = end - 1;
                g = 1.0;
            }
            pick.segment = chosen;
        }
    }
    const PathVertex& a = view.path.pathVertices[2 * chosen];
    const PathVertex& b = view.path.pathVertices[2 * chosen + 1];
    pick.position[0] = static_cast<float>(a.x + g * (static_cast<double>(b.x) - a.x));
    pick.position[1] = static_cast<float>(a.y + g * (static_cast<double>(b.y) - a.y));
    pick.position[2] = static_cast<float>(a.z + g * (static_cast<double>(b.z) - a.z));
    view.pick.lastPick = pick;
    return id;
}

// Walks outwards both ways until the id changes; segment must be a valid index. For ids 7 7 9 9 9
// 7 and segment 3 the block is [2, 5), and the last 7 forms a block of its own.
void pickBlockAround(const ToolpathView& view, std::uint64_t segment, std::uint64_t& first, std::uint64_t& end)
{
    const std::size_t n = std::min(view.path.sourceIds.size(), view.path.pathVertices.size() / 2);
    const std::uint32_t id = view.path.sourceIds[segment];
    first = segment;
    while (first > 0 && view.path.sourceIds[first - 1] == id)
        --first;
    end = segment + 1;
    while (end < n && view.path.sourceIds[end] == id)
        ++end;
}

bool pickInfo(const ToolpathView& view, double info[22], int& kind, int& plane)
{
    const std::size_t n = segmentCount(view);
    if (!view.pick.lastPick.picked || view.pick.lastPick.segment >= n)
        return false;
    std::uint64_t j = 0, k = 0;
    pickBlockAround(view, view.pick.lastPick.segment, j, k);
    double start[3];
    double end[3];
    machinePoint(view.path.pathVertices[2 * j], start);
    machinePoint(view.path.pathVertices[2 * (k - 1) + 1], end);
    double length = 0.0;
    for (std::uint64_t i = j; i < k; ++i)
        length += segmentLength(view.path.pathVertices[2 * i], view.path.pathVertices[2 * i + 1]);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double delta[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    for (int c = 0; c < 3; ++c) {
        info[c] = start[c];
        info[3 + c] = end[c];
        info[6 + c] = delta[c];
    }
    info[9] = length;
    // These circle entries stay NaN unless the fit below succeeds. Entry 17 then holds the arc's
    // end angle instead of the chord's angle.
    for (int f = 10; f <= 16; ++f)
        info[f] = nan;
    info[17] = angleDegrees(delta[0], delta[1]);
    info[18] = angleDegrees(delta[0], delta[2]);
    info[19] = angleDegrees(delta[1], delta[2]);
    // Both times need a time for every segment; a shorter list answers 0 for both.
    info[20] = 0.0;
    info[21] = 0.0;
    if (view.path.cumulativeTimes.size() >= n) {
        const double last = view.path.cumulativeTimes[k - 1];
        // With times 1, 3, 6, 10 and the block [1, 3), the block takes 6 - 1 = 5 and ends at 6.
        const double before = j > 0 ? static_cast<double>(view.path.cumulativeTimes[j - 1]) : 0.0;
        info[20] = std::max(0.0, last - before);
        info[21] = last;
    }
    const std::int32_t recordKind = view.path.pathSegments[j].kind;
    kind = recordKind >= 2 ? 2 : (recordKind <= 0 ? 0 : 1);
    plane = 0;
    const std::uint64_t b = k - j;
    if (recordKind < 2 || b < 2)
        return true;

    // Block points: the start and every segment end, machine frame.
    const auto pointAt = [&](std::uint64_t p, double out[3]) {
        if (p == 0)
            machinePoint(view.path.pathVertices[2 * j], out);
        else
            machinePoint(view.path.pathVertices[2 * (j + p - 1) + 1], out);
    };
    double lo[3] = {kInfinity, kInfinity, kInfinity};
    double hi[3] = {-kInfinity, -kInfinity, -kInfinity};
    for (std::uint64_t p = 0; p <= b; ++p) {
        double q[3];
        pointAt(p, q);
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], q[c]);
            hi[c] = std::max(hi[c], q[c]);
        }
    }
    // The axis with the smallest extent is taken as the plane's normal, leaving x and y for 17, x
    // and z for 18, y and z for 19. Extents of 10, 0 and 10 give 18.
    const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    int ua = 0, va = 1;
    if (ez < std::min(ex, ey)) {
        plane = 17;
    } else if (ex > ey) {
        plane = 18;
        va = 2;
    } else {
        plane = 19;
        ua = 1;
        va = 2;
    }
    double A[3], B[3], C[3];
    pointAt(0, A);
    // The last point of a full turn falls on the first, so points at one and two thirds are used
    // instead. With 12 segments they are points 4 and 8.
    pointAt(std::max<std::uint64_t>(1, b / 3), B);
    pointAt(std::max<std::uint64_t>(1, 2 * b / 3), C);
    const double au = A[ua], av = A[va], bu = B[ua], bv = B[va], cu0 = C[ua], cv0 = C[va];
    const double d = 2.0 * (au * (bv - cv0) + bu * (cv0 - av) + cu0 * (av - bv));
    // d is four times the signed area of the triangle ABC, near 0 when the points lie on a line.
    // No circle exists then, and the circle entries stay NaN.
    if (std::fabs(d) < 1e-12)
        return true;
    const double a2 = au * au + av * av, b2 = bu * bu + bv * bv, c2 = cu0 * cu0 + cv0 * cv0;
    const double cu = (a2 * (bv - cv0) + b2 * (cv0 - av) + c2 * (av - bv)) / d;
    const double cv = (a2 * (cu0 - bu) + b2 * (au - cu0) + c2 * (bu - au)) / d;
    // The axis off the plane keeps the start's value, so a helix gets its centre at the level of
    // its start.
    double centre[3] = {start[0], start[1], start[2]};
    centre[ua] = cu;
    centre[va] = cv;
    const double radius = std::hypot(au - cu, av - cv);
    const double startAngle = std::atan2(av - cv, au - cu);
    double sweep = 0.0;
    double previous = startAngle;
    for (std::uint64_t p = 1; p <= b; ++p) {
        double q[3];
        pointAt(p, q);
        const double angle = std::atan2(q[va] - cv, q[ua] - cu);
        double change = angle - previous;
        // atan2 jumps at 180 degrees, so each change is brought within half a turn: from 170 to
        // -170 is -340, which becomes 20. Summing the changes lets a helix of several turns exceed
        // 360.
        while (change > kPi)
            change -= 2.0 * kPi;
        while (change < -kPi)
            change += 2.0 * kPi;
        sweep += change;
        previous = angle;
    }
    info[10] = centre[0];
    info[11] = centre[1];
    info[12] = centre[2];
    info[13] = radius;
    info[14] = 2.0 * radius;
    info[15] = sweep * kToDegrees;
    info[16] = startAngle * kToDegrees;
    // Not wrapped: a start at 170 with a sweep of 30 ends at 200.
    info[17] = info[16] + info[15];
    kind = sweep < 0.0 ? 2 : 3;
    return true;
}

void viewDrawPickMarker(ToolpathView& view, int width, int height)
{
    if (!view.pick.lastPick.picked || !view.pick.lastPick.snapped)
        return;
    // The larger disc goes first, so the smaller one covers its middle and leaves a rim.
    viewDrawScreenDisc(view.pick.lastPick.position, width, height, 8.0f, 30, 30, 30, false);
    viewDrawScreenDisc(view.pick.lastPick.position, width, height, 5.5f, 255, 196, 55, false);
}

} // namespace velmo
