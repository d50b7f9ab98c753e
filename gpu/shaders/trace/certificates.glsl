// Removal certificates: per cell of a 128 x 128 grid over the stock's xy box one z interval such that
// the whole brick lies in material removed by a single reached level sweep. Follows the trace text's
// declarations and functions (composed with DEXEL_PROBE).
layout(local_size_x = 128) in;
layout(std430, binding = 5) buffer CertifiedRemoved { vec2 certified[]; };
uniform int firstRecord;
uniform int resetCertificates;

// The lowest height from which profile p keeps a radius of at least need up to its top, or 1e30.
// Every piece from the one that first reaches need up to the top must keep it: a necked tool does
// not certify its neck band. A piece's smallest radius lies at one of its ends.
float profileBottom(int p, float need)
{
    vec4 head = profiles[6 * p];
    int pieces = profilePieces(p);
    float bottom = 1e30;
    float zs = head.x;
    for (int i = 0; i < pieces; ++i) {
        vec4 piece = profiles[6 * p + 1 + i];
        float ze = piece.x;
        float start = zs;
        zs = ze;
        if (start >= head.y)
            break;
        float end = min(ze, head.y);
        if (bottom < 1e29) {
            if (segmentRadius(piece, start) < need || segmentRadius(piece, end) < need)
                return 1e30;
            continue;
        }
        if (segmentRadius(piece, end) < need)
            continue;
        if (segmentRadius(piece, start) >= need)
            bottom = start;
        else if (piece.w > 0.0)
            bottom = piece.z - sqrt(max(0.0, piece.w * piece.w - (need - piece.y) * (need - piece.y)));
        else if (abs(piece.y) > 1e-9)
            bottom = (need - piece.z) / piece.y;
        else
            bottom = start;
    }
    if (bottom >= 1e29 || segmentRadius(profiles[6 * p + pieces], head.y) < need)
        return 1e30;
    return bottom;
}

void main()
{
    int id = int(gl_GlobalInvocationID.x);
    if (id >= 16384)
        return;
    vec2 span = resetCertificates != 0 ? vec2(1.0, 0.0) : certified[id];
    if (head <= 0) {
        certified[id] = span;
        return;
    }
    ivec2 cell = ivec2(id % 128, id / 128);
    vec2 size = (maximum.xy - origin.xy) / 128.0;
    vec2 lo = origin.xy + vec2(cell) * size;
    vec2 hi = origin.xy + vec2(cell + 1) * size;
    vec2 centre = (lo + hi) * 0.5;
    float margin = max(1e-6, 4e-7 * length(maximum - origin));
    epsilon = margin;
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        CutNode node = motionNodes[stack[--top]];
        if (node.meta.y >= head || node.hi.w < float(firstRecord) || any(lessThan(centre, node.lo.xy)) ||
            any(greaterThan(centre, node.hi.xy)))
            continue;
        if (node.meta.w == 0) {
            // A hierarchy deeper than the stack: keep what was found, certify nothing more.
            if (top > 61)
                break;
            stack[top++] = node.meta.x;
            stack[top++] = node.meta.z;
            continue;
        }
        for (int i = 0; i < node.meta.w; ++i) {
            Motion m = motionAt(node.meta.z + i);
            int record = m.meta.x;
            if (record < firstRecord || record >= head)
                continue;
            vec3 a = m.a.xyz;
            vec3 b = m.b.xyz;
            if (m.meta.y == 2) {
                if (record == head - 1)
                    b = clippedEnd;
            } else if (!motionEnds(m, a, b)) {
                continue;
            }
            if (a.z != b.z)
                continue;
            float worst = max(max(segmentDistance2(lo, a.xy, b.xy), segmentDistance2(vec2(hi.x, lo.y), a.xy, b.xy)),
                              max(segmentDistance2(hi, a.xy, b.xy), segmentDistance2(vec2(lo.x, hi.y), a.xy, b.xy)));
            vec2 candidate;
            if (m.meta.y == 2) {
                int p = m.meta.z;
                if (motionAxis(m).z < 1.0 - 1e-6 || profileNext(p) >= 0)
                    continue;
                float bottom = profileBottom(p, sqrt(worst) + margin);
                if (bottom >= 1e29)
                    continue;
                candidate = vec2(max(origin.z, a.z + bottom + margin), min(maximum.z, a.z + profiles[6 * p].y));
            } else {
                float r = m.a.w;
                if (r <= margin || worst >= (r - margin) * (r - margin))
                    continue;
                float bottom = m.meta.y == 0 ? a.z : a.z + r - sqrt(max(0.0, r * r - worst)) + margin;
                candidate = vec2(max(origin.z, bottom), min(maximum.z, a.z + m.b.w));
            }
            if (candidate.y <= candidate.x)
                continue;
            if (!(span.y > span.x))
                span = candidate;
            else if (candidate.x <= span.y && candidate.y >= span.x)
                span = vec2(min(span.x, candidate.x), max(span.y, candidate.y));
            else if (candidate.y - candidate.x > span.y - span.x)
                span = candidate;
        }
    }
    certified[id] = span;
}
