// Revolved cutter profiles: 64 records of six vec4 (head z0, z1, bounding radius, control word;
// then up to five pieces zEnd, a, c, r) and the field of one profile swept along a straight line.
layout(std140, binding = 0) uniform CutterProfiles { vec4 profiles[384]; };

// Radius of one piece at height h: an arc about (a, c) of radius r when r > 0, else the line a h + c.
float segmentRadius(vec4 piece, float h)
{
    if (piece.w > 0.0) {
        float d = h - piece.z;
        return piece.y + sqrt(max(0.0, piece.w * piece.w - d * d));
    }
    return piece.y * h + piece.z;
}

// d radius / d h of one piece; the arc's root is kept off zero so the slope stays finite at its ends.
float segmentSlope(vec4 piece, float h)
{
    if (piece.w > 0.0) {
        float d = h - piece.z;
        return -d / sqrt(max(piece.w * piece.w * 1e-8, piece.w * piece.w - d * d));
    }
    return piece.y;
}

// The profile linked to p, or -1.
int profileNext(int p)
{
    return (int(profiles[6 * p].w) >> 4) - 1;
}

int profilePieces(int p)
{
    return clamp(int(profiles[6 * p].w) & 15, 1, 5);
}

// Signed distance-like field of profile p swept from the start (q0 is relative to it) along d with
// the unit tool axis w: <= 0 inside. best receives the sweep parameter of the minimum.
float sweepField(vec3 q0, vec3 d, vec3 w, int p, out float best)
{
    vec4 head = profiles[6 * p];
    int pieces = profilePieces(p);
    float h0 = dot(q0, w);
    float hd = dot(d, w);
    vec3 p0 = q0 - w * h0;
    vec3 pd = d - w * hd;
    float alpha = dot(pd, pd);
    float c = alpha > 1e-20 ? dot(p0, pd) / alpha : 0.0;
    float beta = max(0.0, dot(p0, p0) - alpha * c * c);
    float result = 1e30;
    best = 0.0;
    float zs = head.x;
    for (int i = 0; i < pieces; ++i) {
        vec4 piece = profiles[6 * p + 1 + i];
        float ze = piece.x;
        float s0 = 0.0;
        float s1 = 1.0;
        bool inside = true;
        if (abs(hd) > 1e-12) {
            float t0 = (h0 - zs) / hd;
            float t1 = (h0 - ze) / hd;
            s0 = max(0.0, min(t0, t1));
            s1 = min(1.0, max(t0, t1));
        } else {
            inside = zs <= h0 && h0 <= ze;
        }
        zs = ze;
        if (!inside || s0 > s1)
            continue;
        float s;
        if (piece.w <= 0.0) {
            float k = -piece.y * hd;
            if (alpha <= k * k)
                s = k > 0.0 ? s1 : s0;
            else
                s = c + sign(k) * sqrt(k * k * beta / (alpha * (alpha - k * k)));
        } else if (abs(hd) < 1e-9) {
            s = c;
        } else {
            float lo = s0;
            float hi = s1;
            for (int k = 0; k < 18; ++k) {
                float mid = (lo + hi) * 0.5;
                float rho = sqrt(alpha * (mid - c) * (mid - c) + beta);
                float slope = (rho > 1e-12 ? alpha * (mid - c) / rho : 0.0) + segmentSlope(piece, h0 - mid * hd) * hd;
                if (slope > 0.0)
                    hi = mid;
                else
                    lo = mid;
            }
            s = (lo + hi) * 0.5;
        }
        s = clamp(s, s0, s1);
        float value = sqrt(alpha * (s - c) * (s - c) + beta) - segmentRadius(piece, h0 - s * hd);
        if (value < result) {
            result = value;
            best = s;
        }
    }
    if (result >= 1e29) {
        // Beyond both ends of the tool for every placement: the distance to the nearer end face.
        float e0 = max(head.x - h0, h0 - head.y);
        float e1 = max(head.x - h0 + hd, h0 - hd - head.y);
        best = e0 < e1 ? 0.0 : 1.0;
        result = min(e0, e1);
    }
    return result;
}

// Outward normal of the tool placed at sweep parameter s, from the profile's own slope.
vec3 sweepNormal(vec3 q0, vec3 d, vec3 w, int p, float s)
{
    vec4 head = profiles[6 * p];
    int pieces = profilePieces(p);
    vec3 q = q0 - d * s;
    float h = dot(q, w);
    vec3 radial = q - w * h;
    float rho = length(radial);
    int piece = pieces - 1;
    for (int i = 0; i < pieces; ++i) {
        if (profiles[6 * p + 1 + i].x >= h) {
            piece = i;
            break;
        }
    }
    vec4 law = profiles[6 * p + 1 + piece];
    float ch = clamp(h, head.x, head.y);
    float margin = segmentRadius(law, ch) - rho;
    float axial = min(h - head.x, head.y - h);
    if (axial < margin || rho < 1e-9)
        return h - head.x < head.y - h ? -w : w;
    return normalize(radial / rho - w * segmentSlope(law, ch));
}

// Normal as the field's finite-difference gradient with step h. The four evaluations share one call
// site in a loop the compiler cannot unroll (the control word is never negative), which keeps the
// programs that include this text small.
vec3 sweepGradient(vec3 x, vec3 d, vec3 w, int p, float s, float h)
{
    float v[4] = float[4](0.0, 0.0, 0.0, 0.0);
    int n = 4 + min(int(profiles[6 * p].w), 0);
    for (int i = 0; i < n; ++i) {
        vec3 offset = vec3(i == 1 ? h : 0.0, i == 2 ? h : 0.0, i == 3 ? h : 0.0);
        float unused;
        v[i] = sweepField(x + offset, d, w, p, unused);
    }
    vec3 g = vec3(v[1] - v[0], v[2] - v[0], v[3] - v[0]);
    if (dot(g, g) > 1e-12 * h * h)
        return normalize(g);
    return sweepNormal(x, d, w, p, s);
}

// Distance along the unit direction dir from q0, inside the sweep, to where the ray leaves it, with
// the normal there. The far end of the bounding sphere is the loop's first evaluation.
float sweepExit(vec3 q0, vec3 d, vec3 w, int p, vec3 dir, float tolerance, float vStart, float sStart,
                out vec3 normal)
{
    vec4 head = profiles[6 * p];
    vec3 o = q0 - (d + w * (head.x + head.y)) * 0.5;
    float bound = length(d) * 0.5 + length(vec2(head.z, (head.y - head.x) * 0.5));
    float b = dot(o, dir);
    float hi = -b + sqrt(max(0.0, b * b - dot(o, o) + bound * bound));
    float lo = 0.0;
    float sLo = sStart;
    float vLo = min(vStart, 0.0);
    float vHi = 1.0;
    for (int i = -1; i < 32; ++i) {
        float t = hi;
        if (i >= 0) {
            if (!(hi - lo > tolerance))
                break;
            if ((i & 1) == 0 && vLo < 0.0)
                t = lo + (hi - lo) * clamp(-vLo / (vHi - vLo), 0.02, 0.98);
            else
                t = (lo + hi) * 0.5;
        }
        float s;
        float v = sweepField(q0 + dir * t, d, w, p, s);
        if (i < 0) {
            if (v <= 0.0) {
                lo = hi;
                sLo = s;
                break;
            }
            vHi = v;
        } else if (v <= 0.0) {
            lo = t;
            vLo = v;
            sLo = s;
        } else {
            hi = t;
            vHi = v;
        }
    }
    normal = sweepGradient(q0 + dir * lo, d, w, p, sLo, max(2e-3, 80.0 * tolerance));
    return lo;
}
