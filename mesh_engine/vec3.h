// Arithmetic on triples of doubles, for the engine's geometry in doubles.
#pragma once

#include <array>
#include <cmath>

namespace velmo::mesh {

using Vec3 = std::array<double, 3>;

inline Vec3 sub(const Vec3& a, const Vec3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

inline Vec3 add(const Vec3& a, const Vec3& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

inline Vec3 scaled(const Vec3& a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}

// Right-handed: (1, 0, 0) and (0, 1, 0) give (0, 0, 1). Swapping the arguments flips the sign.
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// (3, 4, 0) gives 5. A zero vector gives 0, so check the result before dividing by it.
inline double norm(const Vec3& a)
{
    return std::sqrt(dot(a, a));
}

} // namespace velmo::mesh
