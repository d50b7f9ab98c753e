// Target compare, fragment stage: one deviation per pixel of the target surface, the distance along
// its normal to the stock surface measured by short rays cast back at it from above.
in vec3 stockPoint;
in vec3 stockNormal;
in vec3 viewNormal;
layout(std430, binding = 5) readonly buffer ColumnTops { vec4 columnTops[]; };
uniform int columnMode;
uniform ivec3 columnDims;
uniform float columnPitch;
uniform vec4 bandColors[5];
uniform float tolerance;
uniform float coarse; // 0 when the coarse bands are off
uniform float reach;
uniform float compareAlpha;
uniform int shownBands;
out vec4 color;

vec4 columnTopsAt(ivec2 c)
{
    c = clamp(c, ivec2(0), columnDims.xy - 1);
    return columnTops[c.y * columnDims.x + c.x];
}

// The column-top height field at xy: bilinear between column centres, the highest of the four
// around it beside an empty column, and no material at all outside the grid's box.
float heightAt(vec2 xy)
{
    if (xy.x < origin.x || xy.y < origin.y || xy.x > maximum.x || xy.y > maximum.y)
        return -1e30;
    vec2 cell = (xy - origin.xy) / columnPitch - 0.5;
    ivec2 c0 = ivec2(floor(cell));
    vec2 f = cell - vec2(c0);
    float h00 = columnTopsAt(c0).x;
    float h10 = columnTopsAt(c0 + ivec2(1, 0)).x;
    float h01 = columnTopsAt(c0 + ivec2(0, 1)).x;
    float h11 = columnTopsAt(c0 + ivec2(1, 1)).x;
    if (min(min(h00, h10), min(h01, h11)) < -1e29)
        return max(max(h00, h10), max(h01, h11));
    return mix(mix(h00, h10, f.x), mix(h01, h11, f.x), f.y);
}

bool inColumns(vec3 q)
{
    if (q.z > heightAt(q.xy))
        return false;
    vec4 t = columnTopsAt(ivec2(floor((q.xy - origin.xy) / columnPitch)));
    return q.z >= t.w && !(t.y < q.z && q.z < t.z);
}

// Distance along dir from start to the first point in the columns, 1e30 for none; the march covers
// only the ray's stretch inside the stock box, in steps of half a pitch up to 2 reach.
float columnDistance(vec3 start, vec3 dir)
{
    if (inColumns(start))
        return 0.0;
    float enter = 0.0;
    float leave = 1e30;
    for (int k = 0; k < 3; ++k) {
        if (abs(dir[k]) < 1e-12) {
            if (start[k] < origin[k] || start[k] > maximum[k])
                return 1e30;
            continue;
        }
        float t0 = (origin[k] - start[k]) / dir[k];
        float t1 = (maximum[k] - start[k]) / dir[k];
        enter = max(enter, min(t0, t1));
        leave = min(leave, max(t0, t1));
    }
    float step = columnPitch * 0.5;
    leave = min(leave, 2.0 * reach + step);
    if (!(enter <= leave) || !(step > 0.0))
        return 1e30;
    // Counted in integers, and never more steps than a float counts exactly.
    int first = int(max(1.0, ceil(enter / step)));
    int last = int(min(floor(leave / step), 16777216.0));
    for (int k = first; k <= last; ++k) {
        float t = float(k) * step;
        if (!inColumns(start + dir * t))
            continue;
        float lo = t - step;
        float hi = t;
        for (int i = 0; i < 12; ++i) {
            float middle = 0.5 * (lo + hi);
            if (inColumns(start + dir * middle))
                hi = middle;
            else
                lo = middle;
        }
        return hi;
    }
    return 1e30;
}

float stockDistance(vec3 start, vec3 dir)
{
    if (columnMode != 0)
        return columnDistance(start, dir);
    ro = start;
    rd = dir;
    bad = false;
    faultReason = 1.0;
    float hit;
    vec3 normal;
    if (!traceSurface(hit, normal))
        return 1e30;
    return dot(ro - start, rd) + hit;
}

void main()
{
    epsilon = max(1e-6, 4e-7 * length(maximum - origin));
    vec3 n = normalize(stockNormal);
    float deviation = reach;
    bool unknown = false;
    float hair = min(0.002, 0.2 * tolerance);
    float offsets[4] = float[4](hair, tolerance, coarse, reach);
    // A bound the compiler cannot unroll keeps the trace from being inlined four times.
    int count = 4 + min(head, 0);
    for (int k = 0; k < count; ++k) {
        if (k == 2 && coarse <= 0.0)
            continue;
        float offset = offsets[k];
        bad = false;
        float t = stockDistance(stockPoint + n * offset, -n);
        if (bad && faultReason != 4.0) {
            unknown = true;
            break;
        }
        if (t > 1e-5) {
            deviation = clamp(offset - t, -reach, reach);
            break;
        }
    }
    int band;
    if (deviation < -tolerance)
        band = coarse > 0.0 && deviation < -coarse ? 0 : 1;
    else if (deviation <= tolerance)
        band = 2;
    else
        band = coarse > 0.0 && deviation > coarse ? 4 : 3;
    if (!unknown && (shownBands & (1 << band)) == 0)
        discard;
    vec3 base = unknown ? vec3(0.55) : bandColors[band].rgb;
    float shade = min(1.0, 0.2 + abs(dot(normalize(viewNormal), normalize(gl_LightSource[0].position.xyz))));
    color = vec4(base * shade, compareAlpha);
}
