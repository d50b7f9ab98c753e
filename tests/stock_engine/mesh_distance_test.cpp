// Distance between placed triangle meshes: hand-computed cases, and the hierarchy search against
// a brute-force all-pairs distance written independently of the library's triangle routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "stock_engine/mesh_distance.h"
#include "velmo_stock_engine.h"

namespace {

using V = std::array<double, 3>;
// Mesh distances from the library are compared with hand-worked cases and with a slow reference
// that tries each pair of triangles. The reference places the corners with the pose, works in
// squared distances through the point, segment and triangle helpers, and takes one square root at
// the end. Random meshes and poses feed both sides, and further tests cover the stop distance,
// refused input, the shape of the box hierarchy and the amount of search work on stacked copies.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Poses are 3 x 4 matrices stored row by row, so the translation sits at entries 3, 7 and 11.
const double kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

V sub(V a, V b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V add(V a, V b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
V mul(V a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}
double dotp(V a, V b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V crossp(V a, V b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The point is projected on the line through a and b and the parameter is clamped to the segment.
// A segment of zero length takes s = 0, which avoids dividing by zero and leaves the distance to
// a.
double pointSegment2(V p, V a, V b)
{
    const V e = sub(b, a);
    const double ee = dotp(e, e);
    const double s = ee > 0 ? std::clamp(dotp(sub(p, a), e) / ee, 0.0, 1.0) : 0.0;
    const V d = sub(p, add(a, mul(e, s)));
    return dotp(d, d);
}

// Projection onto the plane when it falls inside the triangle, else the nearest edge.
double pointTriangle2(V p, V a, V b, V c)
{
    const V n = crossp(sub(b, a), sub(c, a));
    const double nn = dotp(n, n);
    // A triangle without area has no normal to project along, so it drops through to its edges,
    // which still give the right distance.
    if (nn > 0) {
        // The normal is not normalised, so h is a multiple of n and not a length. With n = (0, 0,
        // 16) and a point 2 above the plane, h = 32 / 256 = 0.125, and h * h * nn = 4 is the
        // squared distance.
        const double h = dotp(sub(p, a), n) / nn;
        const V q = sub(p, mul(n, h));
        // The projected point is inside when it lies on the inner side of all three edges.
        // Comparing with the triangle's own normal makes the test independent of the winding.
        const double s1 = dotp(crossp(sub(b, a), sub(q, a)), n);
        const double s2 = dotp(crossp(sub(c, b), sub(q, b)), n);
        const double s3 = dotp(crossp(sub(a, c), sub(q, c)), n);
        if (s1 >= 0 && s2 >= 0 && s3 >= 0)
            return h * h * nn;
    }
    return std::min({pointSegment2(p, a, b), pointSegment2(p, b, c), pointSegment2(p, c, a)});
}

// The unconstrained closest pair when it lies on both segments, else the best endpoint case.
double segmentSegment2(V p1, V q1, V p2, V q2)
{
    const V d1 = sub(q1, p1), d2 = sub(q2, p2), r = sub(p1, p2);
    const double a = dotp(d1, d1), b = dotp(d1, d2), e = dotp(d2, d2), c = dotp(d1, r), f = dotp(d2, r);
    const double den = a * e - b * b;
    // The value den is a * e times the squared sine of the angle between the segments, so the
    // limit is relative to their lengths. Parallel and zero-length segments skip the division and
    // are settled by their endpoints.
    if (den > 1e-12 * a * e) {
        const double s = (b * f - c * e) / den;
        const double t = (a * f - b * c) / den;
        if (s >= 0 && s <= 1 && t >= 0 && t <= 1) {
            const V g = sub(add(p1, mul(d1, s)), add(p2, mul(d2, t)));
            return dotp(g, g);
        }
    }
    // When the free optimum falls off a segment, or the segments are parallel, some closest pair
    // includes an endpoint, so four point-to-segment distances are enough.
    return std::min({pointSegment2(p1, p2, q2), pointSegment2(q1, p2, q2), pointSegment2(p2, p1, q1),
                     pointSegment2(q2, p1, q1)});
}

// Moeller-Trumbore on the segment p..q.
bool segmentHitsTriangle(V p, V q, V a, V b, V c)
{
    const V dir = sub(q, p), e1 = sub(b, a), e2 = sub(c, a);
    const V h = crossp(dir, e2);
    const double det = dotp(e1, h);
    // A segment parallel to the plane is reported as a miss. Coplanar triangles that cross still
    // come out as 0, through the edge-to-edge distances.
    if (std::fabs(det) < 1e-14)
        return false;
    const V s = sub(p, a);
    const double u = dotp(s, h) / det;
    const V qq = crossp(s, e1);
    const double v = dotp(dir, qq) / det;
    const double t = dotp(e2, qq) / det;
    // The bounds are inclusive, so touching an edge, a corner or an end of the segment is a hit.
    return u >= 0 && v >= 0 && u + v <= 1 && t >= 0 && t <= 1;
}

double triangleTriangle2(const V t[3], const V u[3])
{
    // Crossings have to be looked for first: when an edge pierces the inside of a face, the corner
    // and edge distances below can all be positive although the triangles meet.
    for (int k = 0; k < 3; ++k) {
        if (segmentHitsTriangle(t[k], t[(k + 1) % 3], u[0], u[1], u[2]) ||
            segmentHitsTriangle(u[k], u[(k + 1) % 3], t[0], t[1], t[2]))
            return 0;
    }
    double best = kInf;
    // For triangles that do not cross, the closest pair is a corner against a face or an edge
    // against an edge: six corner tests and nine edge pairs.
    for (int k = 0; k < 3; ++k) {
        best = std::min(best, pointTriangle2(t[k], u[0], u[1], u[2]));
        best = std::min(best, pointTriangle2(u[k], t[0], t[1], t[2]));
        for (int j = 0; j < 3; ++j)
            best = std::min(best, segmentSegment2(t[k], t[(k + 1) % 3], u[j], u[(j + 1) % 3]));
    }
    return best;
}

// The float corner is widened to double by the double pose entries, so the placement adds no float
// rounding.
V place(const double* pose, const float* q)
{
    V out;
    for (int i = 0; i < 3; ++i)
        out[i] = pose[4 * i] * q[0] + pose[4 * i + 1] * q[1] + pose[4 * i + 2] * q[2] + pose[4 * i + 3];
    return out;
}

// Triangles are nine floats each, corner after corner. The minimum is kept squared and rooted
// once, and if either mesh is empty the result stays infinite.
double bruteForceDistance(const std::vector<float>& a, const double* poseA, const std::vector<float>& b,
                          const double* poseB)
{
    double best = kInf;
    for (size_t i = 0; i < a.size(); i += 9) {
        const V t[3] = {place(poseA, &a[i]), place(poseA, &a[i + 3]), place(poseA, &a[i + 6])};
        for (size_t j = 0; j < b.size(); j += 9) {
            const V u[3] = {place(poseB, &b[j]), place(poseB, &b[j + 3]), place(poseB, &b[j + 6])};
            best = std::min(best, triangleTriangle2(t, u));
        }
    }
    return std::sqrt(best);
}

// Owns the handle for its scope. Copying is deleted because two copies would destroy the same
// handle.
struct Mesh {
    CollMesh* handle;
    explicit Mesh(const std::vector<float>& t) : handle(coll_mesh_create(t.data(), t.size() / 9)) {}
    ~Mesh() { coll_mesh_destroy(handle); }
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
};

// Builds both meshes for this one call and frees them on return. The null checks do not stop the
// helper, so a failed build also shows up as an infinite distance.
double distance(const std::vector<float>& a, const double* poseA, const std::vector<float>& b, const double* poseB,
                double stop = 0)
{
    Mesh ma(a), mb(b);
    EXPECT_NE(ma.handle, nullptr);
    EXPECT_NE(mb.handle, nullptr);
    return coll_mesh_distance(ma.handle, poseA, mb.handle, poseB, stop);
}

// Scatters count small triangles: each centre lies within spread of the common centre on every
// axis, and each corner within size of its own centre. The index k % 3 pairs each of the nine
// floats with its axis.
std::vector<float> randomBlob(std::mt19937& rng, int count, float centre, float spread, float size)
{
    std::uniform_real_distribution<float> pos(-spread, spread), off(-size, size);
    std::vector<float> t;
    for (int i = 0; i < count; ++i) {
        const float c[3] = {centre + pos(rng), centre + pos(rng), centre + pos(rng)};
        for (int k = 0; k < 9; ++k)
            t.push_back(c[k % 3] + off(rng));
    }
    return t;
}

void randomPose(std::mt19937& rng, double* pose, double shift)
{
    std::normal_distribution<double> n(0, 1);
    double q[4] = {n(rng), n(rng), n(rng), n(rng)};
    // Four normal draws scaled to unit length give an evenly distributed random rotation as a
    // quaternion. The matrix below is a pure rotation only for unit length, so this step must come
    // before it.
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q)
        v /= len;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::uniform_real_distribution<double> t(-shift, shift);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            pose[4 * i + j] = r[3 * i + j];
        pose[4 * i + 3] = t(rng);
    }
}

TEST(CollMeshDistance, MatchesBruteForceOnRandomMeshes)
{
    // The seed is fixed, so a failing trial number can be run again with the same standard
    // library.
    std::mt19937 rng(20240611);
    int touching = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const int na = 1 + static_cast<int>(rng() % 40), nb = 1 + static_cast<int>(rng() % 40);
        const auto a = randomBlob(rng, na, 0.0f, 4.0f, 1.5f);
        const auto b = randomBlob(rng, nb, 0.0f, 4.0f, 1.5f);
        double poseA[12], poseB[12];
        randomPose(rng, poseA, 3.0);
        // The second pose may shift further with each trial, from 3 up to 20.7, so early trials
        // tend to cross and late ones to be apart. The two counts checked after the loop rely on
        // this mix.
        randomPose(rng, poseB, 3.0 + trial * 0.3);
        const double expected = bruteForceDistance(a, poseA, b, poseB);
        const double found = distance(a, poseA, b, poseB);
        // The tolerance grows with the distance and stays at 1e-9 for meshes that touch.
        EXPECT_NEAR(found, expected, 1e-9 * (1 + expected)) << "trial " << trial;
        touching += expected == 0;
    }
    EXPECT_GT(touching, 0) << "the random cases should include crossing meshes";
    EXPECT_LT(touching, 60) << "the random cases should include separate meshes";
}

TEST(CollMeshDistance, HandComputedPairs)
{
    const std::vector<float> tri = {0, 0, 0, 4, 0, 0, 0, 4, 0};
    std::vector<float> raised = tri;
    // Indices 2, 5 and 8 are the z values of the three corners.
    for (size_t i = 2; i < raised.size(); i += 3)
        raised[i] = 2;
    EXPECT_DOUBLE_EQ(distance(tri, kIdentity, raised, kIdentity), 2.0);
    // Lowers the raised copy by 2, back onto the first triangle, so the result must be exactly 0.
    double down[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -2};
    EXPECT_EQ(distance(tri, kIdentity, raised, down), 0.0);
    // Both placed by the same pose: only the relative placement counts.
    double turned[12] = {0, -1, 0, 5, 1, 0, 0, -3, 0, 0, 1, 7};
    EXPECT_NEAR(distance(tri, turned, raised, turned), 2.0, 1e-12);

    // A six-pointed star: coplanar triangles whose edges cross, no corner inside the other.
    const std::vector<float> up = {0, 2, 0, -1.7320508f, -1, 0, 1.7320508f, -1, 0};
    const std::vector<float> downStar = {0, -2, 0, 1.7320508f, 1, 0, -1.7320508f, 1, 0};
    EXPECT_EQ(distance(up, kIdentity, downStar, kIdentity), 0.0);

    // Pierced by an edge of a tall thin triangle whose corners are all far away.
    const std::vector<float> floor = {-5, -5, 0, 5, -5, 0, 0, 5, 0};
    const std::vector<float> spike = {0, 0, -10, 0.1f, 0, 10, -0.1f, 0, 10};
    EXPECT_EQ(distance(floor, kIdentity, spike, kIdentity), 0.0);

    // A triangle shrunk to a point one above the floor's interior.
    const std::vector<float> point = {1, 0, 1, 1, 0, 1, 1, 0, 1};
    // The degenerate triangle must be measured and not skipped: it is 1 above the floor at (1, 0),
    // well away from the floor's edges.
    EXPECT_DOUBLE_EQ(distance(floor, kIdentity, point, kIdentity), 1.0);

    // Edge against edge: two skew segments' triangles, 3 apart along z.
    const std::vector<float> alongX = {-1, 0, 0, 1, 0, 0, 0, 0, -1};
    const std::vector<float> alongY = {0, -1, 3, 0, 1, 3, 0, 0, 4};
    // The closest points are (0, 0, 0) and (0, 0, 3), both in the middle of an edge, so no corner
    // distance gives the answer.
    EXPECT_DOUBLE_EQ(distance(alongX, kIdentity, alongY, kIdentity), 3.0);

    // A mesh against itself.
    std::mt19937 rng(7);
    const auto blob = randomBlob(rng, 30, 0, 5, 1);
    // Both sides use the same handle, so a search must work with two references to one mesh.
    Mesh self(blob);
    EXPECT_EQ(coll_mesh_distance(self.handle, kIdentity, self.handle, kIdentity, 0), 0.0);
}

// A plate of many triangles and its copy 3 above: the stop distance ends the search early.
TEST(CollMeshDistance, StopDistanceEndsTheSearch)
{
    std::vector<float> plate;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            const float x = static_cast<float>(i), y = static_cast<float>(j);
            // Two triangles per unit cell, 200 in all, give the hierarchy several levels to
            // search.
            const float quad[18] = {x, y, 0, x + 1, y, 0, x + 1, y + 1, 0, x, y, 0, x + 1, y + 1, 0, x, y + 1, 0};
            plate.insert(plate.end(), quad, quad + 18);
        }
    }
    // The half-cell shift in x and y keeps the corners of the copy from lying straight above those
    // of the plate.
    double lifted[12] = {1, 0, 0, 0.5, 0, 1, 0, 0.5, 0, 0, 1, 3};
    Mesh a(plate);
    // With a stop distance of 5 the search may settle for a pair that is close enough, so the
    // answer is a range: no less than the true 3 and no more than 5.
    const double early = coll_mesh_distance(a.handle, kIdentity, a.handle, lifted, 5.0);
    EXPECT_GE(early, 3.0);
    EXPECT_LE(early, 5.0);
    // A stop distance below the true one is never reached, so the result is exact. Negative and
    // NaN stops must behave the same way.
    EXPECT_DOUBLE_EQ(coll_mesh_distance(a.handle, kIdentity, a.handle, lifted, 1.0), 3.0);
    EXPECT_DOUBLE_EQ(coll_mesh_distance(a.handle, kIdentity, a.handle, lifted, -1.0), 3.0);
    EXPECT_DOUBLE_EQ(coll_mesh_distance(a.handle, kIdentity, a.handle, lifted, std::nan("")), 3.0);
}

TEST(CollMeshDistance, EmptyAndRejectedInput)
{
    // An empty mesh is a valid handle, and its distance to anything is infinite.
    Mesh empty(std::vector<float>{});
    ASSERT_NE(empty.handle, nullptr);
    const std::vector<float> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    Mesh one(tri);
    EXPECT_EQ(coll_mesh_distance(empty.handle, kIdentity, one.handle, kIdentity, 0), kInf);
    EXPECT_EQ(coll_mesh_distance(one.handle, kIdentity, empty.handle, kIdentity, 0), kInf);

    EXPECT_EQ(coll_mesh_create(nullptr, 1), nullptr);
    // A null array is accepted when the count is 0, unlike the call above, and the handle still
    // has to be destroyed.
    CollMesh* none = coll_mesh_create(nullptr, 0);
    EXPECT_NE(none, nullptr);
    coll_mesh_destroy(none);
    coll_mesh_destroy(nullptr);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> t = tri;
        // Spoils the y of the second corner: one value that is not finite refuses the whole mesh.
        t[4] = bad;
        EXPECT_EQ(coll_mesh_create(t.data(), 1), nullptr);
    }

    // Missing handles and poses answer infinity, the same value as for an empty mesh, so a caller
    // cannot tell the two apart from the result.
    EXPECT_EQ(coll_mesh_distance(nullptr, kIdentity, one.handle, kIdentity, 0), kInf);
    EXPECT_EQ(coll_mesh_distance(one.handle, nullptr, one.handle, kIdentity, 0), kInf);
    EXPECT_EQ(coll_mesh_distance(one.handle, kIdentity, nullptr, kIdentity, 0), kInf);
    EXPECT_EQ(coll_mesh_distance(one.handle, kIdentity, one.handle, nullptr, 0), kInf);
    // The NaN sits in the last entry, the z translation, so a check of the rotation part alone
    // would let it through.
    double nanPose[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, std::nan("")};
    EXPECT_EQ(coll_mesh_distance(one.handle, kIdentity, one.handle, nanPose, 0), kInf);
    EXPECT_EQ(coll_mesh_distance(one.handle, nanPose, one.handle, kIdentity, 0), kInf);
}

TEST(CollMeshHierarchy, FiveTrianglesSplitTwoAndThreeAndBoxesEnclose)
{
    std::vector<float> t;
    for (int i = 0; i < 5; ++i) {
        // The triangles are 1.3 wide and 3.3 apart along x, so they do not overlap and split
        // cleanly along that axis.
        const float x = 0.1f + 3.3f * static_cast<float>(i);
        const float tri[9] = {x, 0.1f, 0.7f, x + 1.3f, 0.2f, 0.3f, x, 1.1f, -0.9f};
        t.insert(t.end(), tri, tri + 9);
    }
    Mesh m(t);
    const CollMesh& mesh = *m.handle;
    // Three nodes are a root and two leaves. A count of 0 marks an inner node, and a leaf holds
    // the range of triangles from first.
    ASSERT_EQ(mesh.nodes.size(), 3u);
    EXPECT_EQ(mesh.nodes[0].count, 0);
    EXPECT_EQ(mesh.nodes[mesh.nodes[0].left].count, 2);
    EXPECT_EQ(mesh.nodes[mesh.nodes[0].right].count, 3);
    for (const velmo::CollMeshNode& node : mesh.nodes) {
        // The inner node has no range of its own, so the root is checked against all five
        // triangles.
        const int32_t first = node.count ? node.first : 0;
        const int32_t end = node.count ? node.first + node.count : 5;
        for (int32_t i = first; i < end; ++i) {
            for (int k = 0; k < 9; ++k) {
                EXPECT_LT(node.min[k % 3], mesh.triangles[i][k]) << "boxes are rounded outward";
                EXPECT_GT(node.max[k % 3], mesh.triangles[i][k]);
            }
        }
    }
}

} // namespace

TEST(CollMeshDistance, CoincidentStacksEndAfterTheFirstLeaves)
{
    // Thousands of copies of one large triangle, against the same stack placed 2 above, 3 above
    // with a stop distance of 1, in place and 0.5 below. Every pair of leaves is exactly as far
    // apart as the best, so none can improve on it: the search ends with the first leaves it
    // meets. The height 0.3 is no float step, so the float boxes, rounded outward, come out
    // closer than the best.
    const int copies = 3000;
    std::vector<float> stack;
    for (int i = 0; i < copies; ++i)
        stack.insert(stack.end(), {0, 0, 0.3f, 1000, 0, 0.3f, 0, 1000, 0.3f});
    // The meshes are built in place and not through handles, because the counted search takes the
    // objects and a work record.
    CollMesh a, b;
    ASSERT_TRUE(a.build(stack.data(), copies));
    ASSERT_TRUE(b.build(stack.data(), copies));
    struct Case {
        double lift, stop, expected;
    };
    for (Case c : {Case{2, 0, 2}, Case{3, 1, 3}, Case{0, 0, 0}, Case{-0.5, 0, 0.5}}) {
        double poseB[12];
        std::copy(kIdentity, kIdentity + 12, poseB);
        poseB[11] = c.lift;
        velmo::CollSearchWork work;
        EXPECT_DOUBLE_EQ(collMeshDistance(a, kIdentity, b, poseB, c.stop, &work), c.expected) << c.lift;
        // The stacks form nine million triangle pairs, so a limit of 16 fails as soon as the
        // search goes on past the first leaves. The node limit, 12000, is linear in the number of
        // copies.
        EXPECT_LE(work.trianglePairs, 16u) << c.lift;
        EXPECT_LE(work.nodePairs, uint64_t(4 * copies)) << c.lift;
    }
    // The same through the entry point, with the second stack turned half a turn about z and
    // moved back over the first: still coincident planes 2 apart.
    const double turned[12] = {-1, 0, 0, 1000, 0, -1, 0, 1000, 0, 0, 1, 2};
    velmo::CollSearchWork work;
    // The pose maps (x, y) to (1000 - x, 1000 - y), so seen from above the two triangles share
    // just their long edge, and the distance of 2 is reached along it.
    EXPECT_NEAR(collMeshDistance(a, kIdentity, b, turned, 0, &work), 2.0, 1e-9);
    EXPECT_LE(work.trianglePairs, 16u);
    EXPECT_NEAR(coll_mesh_distance(&a, kIdentity, &b, turned, 0), 2.0, 1e-9);
}
