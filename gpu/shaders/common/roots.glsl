// Stable quadratic roots and the ray tests built on them. Every test reads the ray ro + rd t and
// the length tolerance epsilon from the globals of the program that includes this text; an
// interval comes back as (entry, exit) in ray parameters with the outward normal at the exit.

// Roots of a t^2 + 2 b t + c in ascending order; answers how many there are (0, 1 or 2; a single
// root fills both components). The form avoids the cancellation of the textbook formula, so a
// root near zero keeps its digits when the other one is large.
int roots(float a, float b, float c, out vec2 t)
{
    t = vec2(0.0);
    if (abs(a) < 1e-20) {
        if (abs(b) < 1e-20)
            return 0;
        t = vec2(-c / (2.0 * b));
        return 1;
    }
    float disc = b * b - a * c;
    if (disc < 0.0)
        return 0;
    float q = -b - (b >= 0.0 ? 1.0 : -1.0) * sqrt(disc);
    if (q == 0.0) {
        t = vec2(-b / a);
        return 1;
    }
    float t0 = q / a;
    float t1 = c / q;
    t = vec2(min(t0, t1), max(t0, t1));
    return 2;
}

// The two parameters t where |q + dir t| = radius (q is the line's point relative to the centre).
bool radialRoots(vec3 q, vec3 dir, float radius, out vec2 t)
{
    t = vec2(0.0);
    float dd = dot(dir, dir);
    if (dd < 1e-20)
        return false;
    float centre = -dot(q, dir) / dd;
    vec3 nearest = q + dir * centre;
    float room = radius * radius - dot(nearest, nearest);
    if (room < 0.0)
        return false;
    float halfWidth = sqrt(max(0.0, room / dd));
    t = vec2(centre - halfWidth, centre + halfWidth);
    return true;
}

bool radialRoots(vec2 q, vec2 dir, float radius, out vec2 t)
{
    return radialRoots(vec3(q, 0.0), vec3(dir, 0.0), radius, t);
}

// Whether p lies, within epsilon, in the volume a flat cutter of radius r and length len sweeps
// while its tip moves from a to b: some tool position must hold p both across and along the axis.
bool flatContains(vec3 p, vec3 a, vec3 b, float r, float len)
{
    vec3 d = b - a;
    vec3 q = p - a;
    float slack = epsilon * max(r, 1.0);
    float lo = 0.0;
    float hi = 1.0;
    float dd = dot(d.xy, d.xy);
    if (dd >= 1e-20) {
        float centre = dot(q.xy, d.xy) / dd;
        vec2 across = q.xy - d.xy * centre;
        float room = r * r - dot(across, across);
        if (!(room >= -slack))
            return false;
        float halfWidth = sqrt(max(0.0, room) / dd);
        lo = centre - halfWidth;
        hi = centre + halfWidth;
    } else if (!(dot(q.xy, q.xy) <= r * r + slack)) {
        return false;
    }
    if (abs(d.z) < 1e-10) {
        if (!(q.z >= -epsilon && q.z <= len + epsilon))
            return false;
    } else {
        float s0 = (q.z - len - epsilon) / d.z;
        float s1 = (q.z + epsilon) / d.z;
        lo = max(lo, min(s0, s1));
        hi = min(hi, max(s0, s1));
    }
    lo = max(lo, 0.0);
    hi = min(hi, 1.0);
    return lo <= hi + epsilon / max(1.0, length(d));
}

// A flat sweep that keeps its height or moves straight along the axis: the ray against the xy
// stadium of the path, clipped to the z slab the tool passes through.
bool horizontalHit(vec3 a, vec3 b, float r, float len, out vec2 hit, out vec3 normal)
{
    hit = vec2(0.0);
    normal = vec3(0.0);
    vec2 d = b.xy - a.xy;
    float dd = dot(d, d);
    float enter = 1e30;
    float leave = -1e30;
    vec3 exitNormal = vec3(0.0);
    if (dot(rd.xy, rd.xy) < 1e-20) {
        // No motion across the stadium: the whole line is in it or none of it.
        float s = dd >= 1e-20 ? clamp(dot(ro.xy - a.xy, d) / dd, 0.0, 1.0) : 0.0;
        vec2 off = ro.xy - a.xy - d * s;
        if (dot(off, off) > r * r)
            return false;
        enter = -1e30;
        leave = 1e30;
    } else {
        vec2 t;
        if (radialRoots(ro.xy - a.xy, rd.xy, r, t)) {
            enter = t.x;
            leave = t.y;
            exitNormal = vec3((ro.xy + rd.xy * t.y - a.xy) / r, 0.0);
        }
        if (radialRoots(ro.xy - b.xy, rd.xy, r, t)) {
            enter = min(enter, t.x);
            if (t.y > leave) {
                leave = t.y;
                exitNormal = vec3((ro.xy + rd.xy * t.y - b.xy) / r, 0.0);
            }
        }
        if (dd >= 1e-20) {
            // The rectangle between the end circles: a slab along the path and one across it.
            float along = sqrt(dd);
            vec2 u = d / along;
            vec2 v = vec2(-u.y, u.x);
            vec2 o = ro.xy - a.xy;
            float lo = -1e30;
            float hi = 1e30;
            vec3 rectNormal = vec3(0.0);
            bool inside = true;
            for (int k = 0; k < 2; ++k) {
                vec2 axis = k == 0 ? u : v;
                float low = k == 0 ? 0.0 : -r;
                float high = k == 0 ? along : r;
                float p = dot(o, axis);
                float dp = dot(rd.xy, axis);
                if (abs(dp) < 1e-20) {
                    inside = inside && p >= low && p <= high;
                    continue;
                }
                float t0 = (low - p) / dp;
                float t1 = (high - p) / dp;
                lo = max(lo, min(t0, t1));
                if (max(t0, t1) < hi) {
                    hi = max(t0, t1);
                    rectNormal = vec3(dp > 0.0 ? axis : -axis, 0.0);
                }
            }
            if (inside && lo <= hi) {
                enter = min(enter, lo);
                if (hi > leave) {
                    leave = hi;
                    exitNormal = rectNormal;
                }
            }
        }
        if (!(enter <= leave))
            return false;
    }
    float z0 = min(a.z, b.z);
    float z1 = max(a.z, b.z) + len;
    if (abs(rd.z) < 1e-20) {
        if (ro.z < z0 || ro.z > z1)
            return false;
    } else {
        float t0 = (z0 - ro.z) / rd.z;
        float t1 = (z1 - ro.z) / rd.z;
        enter = max(enter, min(t0, t1));
        if (max(t0, t1) < leave) {
            leave = max(t0, t1);
            exitNormal = vec3(0.0, 0.0, rd.z > 0.0 ? 1.0 : -1.0);
        }
    }
    if (!(enter <= leave))
        return false;
    hit = vec2(enter, leave);
    normal = exitNormal;
    return true;
}

// One candidate of flatHit: kept when its point lies in the sweep; the interval spans the kept
// ones and takes the normal of the farthest.
void flatTake(float t, vec3 n, vec3 a, vec3 b, float r, float len, inout vec2 range, inout vec3 exitNormal)
{
    if (isnan(t) || isinf(t) || !flatContains(ro + rd * t, a, b, r, len))
        return;
    range.x = min(range.x, t);
    // Where two bounding surfaces meet at the exit, or one passes through it without bounding the
    // sweep there, the normal is that of the surface the ray leaves through: it faces along the ray.
    if (t > range.y + epsilon || (t >= range.y - epsilon && dot(n, rd) > dot(exitNormal, rd)))
        exitNormal = n;
    range.y = max(range.y, t);
}

#ifdef DEXEL_DIRECT_FLAT
#define flatCandidate(t, n) flatTake(t, n, a, b, r, len, range, exitNormal)
#else
#define flatCandidate(t, n) { candidates[count] = t; candidateNormals[count] = n; ++count; }
#endif

// The ray against the volume a flat cutter sweeps along a straight path. The volume is convex, so
// its crossings are among the surfaces that bound it: the two end cylinders and their caps, the
// two vertical planes that the cylinder's sides sweep and the two slanted surfaces of the sheared
// cylinder that the bottom and top discs sweep. Each candidate crossing is kept when its point
// lies in the sweep.
bool flatHit(vec3 a, vec3 b, float r, float len, out vec2 hit, out vec3 normal)
{
    vec3 d = b - a;
    float dd = dot(d.xy, d.xy);
    if (abs(d.z) < 1e-10 || dd < 1e-20)
        return horizontalHit(a, b, r, len, hit, normal);
    vec2 range = vec2(1e30, -1e30);
    vec3 exitNormal = vec3(0.0);
#ifndef DEXEL_DIRECT_FLAT
    float candidates[14];
    vec3 candidateNormals[14];
    int count = 0;
#endif
    vec2 t;
    for (int e = 0; e < 2; ++e) {
        vec3 c = e == 0 ? a : b;
        if (radialRoots(ro.xy - c.xy, rd.xy, r, t)) {
            flatCandidate(t.x, vec3((ro.xy + rd.xy * t.x - c.xy) / r, 0.0));
            flatCandidate(t.y, vec3((ro.xy + rd.xy * t.y - c.xy) / r, 0.0));
        }
        if (abs(rd.z) >= 1e-20) {
            flatCandidate((c.z - ro.z) / rd.z, vec3(0.0, 0.0, -1.0));
            flatCandidate((c.z + len - ro.z) / rd.z, vec3(0.0, 0.0, 1.0));
        }
    }
    float along = sqrt(dd);
    vec2 u = d.xy / along;
    vec2 v = vec2(-u.y, u.x);
    vec3 o = ro - a;
    float u0 = dot(o.xy, u);
    float du = dot(rd.xy, u);
    float v0 = dot(o.xy, v);
    float dv = dot(rd.xy, v);
    if (abs(dv) >= 1e-20) {
        flatCandidate((r - v0) / dv, vec3(v, 0.0));
        flatCandidate((-r - v0) / dv, vec3(-v, 0.0));
    }
    float slope = d.z / along;
    float slope2 = slope * slope;
    for (int f = 0; f < 2; ++f) {
        float h = o.z - (f == 0 ? 0.0 : len) - slope * u0;
        float dh = rd.z - slope * du;
        int n = roots(dh * dh + slope2 * dv * dv, h * dh + slope2 * v0 * dv, h * h + slope2 * (v0 * v0 - r * r), t);
        for (int i = 0; i < n; ++i) {
            float ti = i == 0 ? t.x : t.y;
            float hp = h + dh * ti;
            float vp = v0 + dv * ti;
            flatCandidate(ti, normalize(vec3(-slope * hp * u + slope2 * vp * v, hp)));
        }
    }
#ifndef DEXEL_DIRECT_FLAT
    for (int i = 0; i < count; ++i)
        flatTake(candidates[i], candidateNormals[i], a, b, r, len, range, exitNormal);
#endif
    hit = range;
    normal = exitNormal;
    return range.x <= range.y;
}
#undef flatCandidate

// The ray against the volume a ball of radius r sweeps while its centre moves from a to b: the
// spheres at both ends and the cylinder about the path. A crossing counts when its point lies
// within the ball's reach of the path; the exit normal points away from the path.
bool capsuleHit(vec3 a, vec3 b, float r, out vec2 hit, out vec3 normal)
{
    hit = vec2(1e30, -1e30);
    normal = vec3(0.0);
    vec3 d = b - a;
    float dd = dot(d, d);
    float candidates[6];
    int count = 0;
    vec2 t;
    if (radialRoots(ro - a, rd, r, t)) {
        candidates[count++] = t.x;
        candidates[count++] = t.y;
    }
    if (radialRoots(ro - b, rd, r, t)) {
        candidates[count++] = t.x;
        candidates[count++] = t.y;
    }
    if (dd >= 1e-20) {
        vec3 o = ro - a;
        vec3 across = o - d * (dot(o, d) / dd);
        vec3 dirAcross = rd - d * (dot(rd, d) / dd);
        if (radialRoots(across, dirAcross, r, t)) {
            candidates[count++] = t.x;
            candidates[count++] = t.y;
        }
    }
    float reach = r * r + epsilon * max(1.0, r);
    for (int i = 0; i < count; ++i) {
        float ti = candidates[i];
        if (isnan(ti) || isinf(ti))
            continue;
        vec3 p = ro + rd * ti;
        float s = dd >= 1e-20 ? clamp(dot(p - a, d) / dd, 0.0, 1.0) : 0.0;
        vec3 off = p - (a + d * s);
        if (dot(off, off) > reach)
            continue;
        hit.x = min(hit.x, ti);
        if (ti > hit.y) {
            hit.y = ti;
            normal = normalize(off);
        }
    }
    return hit.x <= hit.y;
}
