// A horizontal ray (ro + rd t at height ro.z) against the volume a flat or ball cutter sweeps along
// a horizontal arc of less than half a turn: the ring of the arc's sector plus the tool at both ends.

// Narrows range to where k0 + k1 t >= 0; a direction term too small to divide by keeps all or
// nothing by the sign of k0.
void arcHalfPlane(float k0, float k1, inout vec2 range)
{
    if (abs(k1) < 1e-20) {
        if (k0 < 0.0)
            range = vec2(1e30, -1e30);
        return;
    }
    float t = -k0 / k1;
    if (k1 > 0.0)
        range.x = max(range.x, t);
    else
        range.y = min(range.y, t);
}

void arcAdd(vec2 part, inout vec2 parts[4], inout int n)
{
    if (part.x <= part.y && n < 4) {
        parts[n] = part;
        ++n;
    }
}

// The ray's intervals inside the sweep of a cutter (radius r, length len, ball when ball is set)
// whose tip runs from a to b about the centre c; answers how many (at most 4), sorted and merged.
int arcRaySpans(vec3 a, vec3 b, vec2 c, float r, float len, bool ball, out vec2 spans[4])
{
    for (int i = 0; i < 4; ++i)
        spans[i] = vec2(0.0);
    float z = ro.z;
    if (z < a.z - epsilon || z > a.z + len + epsilon)
        return 0;
    float rad = r;
    if (ball && z < a.z + r) {
        float below = a.z + r - z;
        rad = sqrt(max(0.0, r * r - below * below));
    }
    vec2 d0 = a.xy - c;
    vec2 d1 = b.xy - c;
    float radius = length(d0);
    vec2 outer;
    if (!radialRoots(ro.xy - c, rd.xy, radius + rad, outer))
        return 0;
    float turn = d0.x * d1.y - d0.y * d1.x >= 0.0 ? 1.0 : -1.0;
    vec2 q = ro.xy - c;
    vec2 wedge = vec2(-1e30, 1e30);
    // turn cross(d0, p - c) >= 0 and turn cross(p - c, d1) >= 0.
    arcHalfPlane(turn * (d0.x * q.y - d0.y * q.x), turn * (d0.x * rd.y - d0.y * rd.x), wedge);
    arcHalfPlane(turn * (q.x * d1.y - q.y * d1.x), turn * (rd.x * d1.y - rd.y * d1.x), wedge);
    vec2 parts[4];
    int n = 0;
    vec2 inner;
    if (radius > rad && radialRoots(ro.xy - c, rd.xy, radius - rad, inner)) {
        arcAdd(vec2(max(outer.x, wedge.x), min(inner.x, wedge.y)), parts, n);
        arcAdd(vec2(max(inner.y, wedge.x), min(outer.y, wedge.y)), parts, n);
    } else {
        arcAdd(vec2(max(outer.x, wedge.x), min(outer.y, wedge.y)), parts, n);
    }
    vec2 end;
    if (radialRoots(ro.xy - a.xy, rd.xy, rad, end))
        arcAdd(end, parts, n);
    if (radialRoots(ro.xy - b.xy, rd.xy, rad, end))
        arcAdd(end, parts, n);
    // Sort by start, then merge the overlapping ones.
    for (int i = 1; i < n; ++i) {
        vec2 p = parts[i];
        int j = i - 1;
        while (j >= 0 && parts[j].x > p.x) {
            parts[j + 1] = parts[j];
            --j;
        }
        parts[j + 1] = p;
    }
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (m > 0 && parts[i].x <= spans[m - 1].y) {
            spans[m - 1].y = max(spans[m - 1].y, parts[i].y);
        } else {
            spans[m] = parts[i];
            ++m;
        }
    }
    return m;
}
