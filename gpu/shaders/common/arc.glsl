// Path distance along an arc and the column interval of a flat or ball cutter swept along a
// horizontal arc.

// Distance in XY from p to the arc about c from a to b (the shorter way round): the radial distance
// inside the arc's sector, the distance to the nearer end outside it. An arc that turns by nothing
// has no sector beyond its start's own ray.
float arcPathDistance(vec2 p, vec2 c, vec2 a, vec2 b)
{
    vec2 q = p - c;
    vec2 d0 = a - c;
    vec2 d1 = b - c;
    float turnCross = d0.x * d1.y - d0.y * d1.x;
    float turn = turnCross >= 0.0 ? 1.0 : -1.0;
    bool inside = turn * (d0.x * q.y - d0.y * q.x) >= 0.0 && turn * (q.x * d1.y - q.y * d1.x) >= 0.0;
    if (turnCross == 0.0)
        inside = inside && dot(q, d0) > 0.0;
    if (inside)
        return abs(length(q) - length(d0));
    return min(distance(p, a), distance(p, b));
}

// The interval a cutter of the given radius and length removes from the column at xy while its
// tip runs along the arc about centre from a to b at height a.z; false when it misses the column.
bool arcSpan(vec2 xy, vec3 a, vec3 b, vec2 centre, float radius, float cutterLength, bool ball, out float lower,
             out float upper)
{
    float h = arcPathDistance(xy, centre, a.xy, b.xy);
    lower = 0.0;
    upper = 0.0;
    if (!(h <= radius))
        return false;
    lower = ball ? a.z + radius - sqrt(max(0.0, radius * radius - h * h)) : a.z;
    upper = a.z + cutterLength;
    return upper > lower;
}
