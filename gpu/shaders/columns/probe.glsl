#version 430
// Column probe: per ray the distance to the first point inside the columns, as the column tops
// describe them; 0 when the start is inside, -1 when nothing is met within the limit.
layout(local_size_x = 64) in;
layout(std430, binding = 5) readonly buffer ColumnTops { vec4 columnTops[]; };
layout(std430, binding = 6) buffer Probe { vec4 probe[]; };
uniform int rayCount;
uniform ivec3 columnDims;
uniform float columnPitch;
uniform float limit;
uniform vec3 origin;
uniform vec3 maximum;

vec4 topsAt(float cx, float cy)
{
    // Clamped in float first: an int conversion of a far coordinate is undefined.
    int x = int(clamp(cx, 0.0, float(columnDims.x - 1)));
    int y = int(clamp(cy, 0.0, float(columnDims.y - 1)));
    return columnTops[y * columnDims.x + x];
}

float heightAt(vec2 xy)
{
    if (any(lessThan(xy, origin.xy)) || any(greaterThan(xy, maximum.xy)) || any(isnan(xy)))
        return -1e30;
    vec2 g = (xy - origin.xy) / columnPitch - 0.5;
    vec2 c = floor(g);
    vec2 f = g - c;
    float h0 = topsAt(c.x, c.y).x;
    float h1 = topsAt(c.x + 1.0, c.y).x;
    float h2 = topsAt(c.x, c.y + 1.0).x;
    float h3 = topsAt(c.x + 1.0, c.y + 1.0).x;
    if (min(min(h0, h1), min(h2, h3)) < -1e29)
        return max(max(h0, h1), max(h2, h3));
    return mix(mix(h0, h1, f.x), mix(h2, h3, f.x), f.y);
}

bool inColumns(vec3 q)
{
    if (!(q.z <= heightAt(q.xy)))
        return false;
    vec4 v = topsAt(floor((q.x - origin.x) / columnPitch), floor((q.y - origin.y) / columnPitch));
    return q.z >= v.w && !(q.z > v.y && q.z < v.z);
}

void main()
{
    uint id = gl_GlobalInvocationID.x;
    if (id >= uint(rayCount))
        return;
    vec3 start = probe[id * 2u].xyz;
    vec3 dir = normalize(probe[id * 2u + 1u].xyz);
    float hit = -1.0;
    if (inColumns(start)) {
        hit = 0.0;
    } else {
        // Only the stretch of the ray inside the stock box (grown by a sliver against rounding) can
        // meet material: march over that stretch alone, with a step count the box bounds.
        vec3 pad = vec3(columnPitch * 1e-3);
        vec3 lo = origin - pad;
        vec3 hi = maximum + pad;
        float enter = 0.0;
        float leave = limit;
        for (int k = 0; k < 3; ++k) {
            if (abs(dir[k]) < 1e-30) {
                if (start[k] < lo[k] || start[k] > hi[k])
                    leave = -1.0;
            } else {
                float a = (lo[k] - start[k]) / dir[k];
                float b = (hi[k] - start[k]) / dir[k];
                enter = max(enter, min(a, b));
                leave = min(leave, max(a, b));
            }
        }
        if (enter <= leave) {
            float stride = columnPitch * 0.5;
            float span = min(leave - enter, length(hi - lo));
            int steps = int(ceil(span / stride)) + 1;
            float previous = enter;
            for (int i = 0; i <= steps; ++i) {
                float t = min(enter + float(i) * stride, leave);
                if (inColumns(start + dir * t)) {
                    float inside = t;
                    if (i > 0) {
                        float outside = previous;
                        for (int b = 0; b < 16; ++b) {
                            float mid = 0.5 * (outside + inside);
                            if (inColumns(start + dir * mid))
                                inside = mid;
                            else
                                outside = mid;
                        }
                    }
                    hit = inside;
                    break;
                }
                previous = t;
                if (t >= leave)
                    break;
            }
        }
    }
    probe[id * 2u] = vec4(hit, 0.0, 0.0, 0.0);
}
