#version 430
// Columns carved from a closed triangle mesh: the heights where each column's vertical line crosses
// the surface, paired into spans. The hierarchy's leaves hold at most 8 triangles.
layout(local_size_x = 256) in;
struct Triangle {
    vec4 a;
    vec4 b;
    vec4 c;
};
struct Node {
    vec4 lo;
    vec4 hi;
    ivec4 meta;
};
layout(std430, binding = 0) writeonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) writeonly buffer Counts { uint counts[]; };
layout(std430, binding = 2) coherent buffer Status { uint error; uint softFaults; };
layout(std430, binding = 5) readonly buffer Triangles { Triangle triangles[]; };
layout(std430, binding = 6) readonly buffer Nodes { Node nodes[]; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;

void main()
{
    int id = int(gl_GlobalInvocationID.x);
    if (id >= dims.x * dims.y)
        return;
    ivec2 cell = ivec2(id % dims.x, id / dims.x);
    precise vec2 lo = origin.xy + vec2(cell) * pitch;
    precise vec2 hi = min(origin.xy + vec2(cell + 1) * pitch, maximum.xy);
    precise vec2 xy = (lo + hi) * 0.5;

    float hits[256];
    int hitCount = 0;
    bool limited = false;
    int stack[64];
    int depth = 1;
    stack[0] = 0;
    while (depth > 0) {
        // Storage reads cost per word: a node's box in XY first, the rest only when it is entered.
        int index = stack[--depth];
        vec2 boxLo = nodes[index].lo.xy;
        vec2 boxHi = nodes[index].hi.xy;
        if (!(xy.x >= boxLo.x && xy.x <= boxHi.x && xy.y >= boxLo.y && xy.y <= boxHi.y))
            continue;
        ivec4 meta = nodes[index].meta;
        if (meta.w == 0) {
            if (depth > 61) {
                atomicOr(error, 4u);
                return;
            }
            stack[depth++] = meta.x;
            stack[depth++] = meta.y;
            continue;
        }
        for (int k = 0; k < meta.w; ++k) {
            int at = meta.z + k;
            vec2 ta = triangles[at].a.xy;
            precise vec2 u = triangles[at].b.xy - ta;
            precise vec2 v = triangles[at].c.xy - ta;
            precise vec2 q = xy - ta;
            precise float det = u.x * v.y - u.y * v.x;
            if (abs(det) < 1e-20)
                continue;
            precise float s = (q.x * v.y - q.y * v.x) / det;
            precise float r = (u.x * q.y - u.y * q.x) / det;
            if (!(s >= 0.0 && r >= 0.0 && s + r <= 1.0))
                continue;
            float az = triangles[at].a.z;
            precise float z = az + s * (triangles[at].b.z - az) + r * (triangles[at].c.z - az);
            if (hitCount < 256)
                hits[hitCount++] = z;
            else
                limited = true;
        }
    }

    for (int i = 1; i < hitCount; ++i) {
        float z = hits[i];
        int j = i - 1;
        while (j >= 0 && hits[j] > z) {
            hits[j + 1] = hits[j];
            --j;
        }
        hits[j + 1] = z;
    }
    int kept = 0;
    for (int i = 0; i < hitCount; ++i) {
        // A line through a shared edge or vertex meets each triangle there: one crossing.
        if (kept > 0 && abs(hits[i] - hits[kept - 1]) <= max(1e-6, abs(hits[i]) * 2e-7))
            continue;
        hits[kept++] = hits[i];
    }
    if ((kept & 1) != 0) {
        --kept;
        limited = true;
    }
    if (kept > 16) {
        kept = 16;
        limited = true;
    }
    if (limited)
        atomicAdd(softFaults, 1u);
    uint base = uint(id) * 8u;
    for (int i = 0; i < kept / 2; ++i)
        spans[base + uint(i)] = vec2(hits[2 * i], hits[2 * i + 1]);
    counts[id] = uint(kept / 2);
}
