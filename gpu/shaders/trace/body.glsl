vec3 motionAxis(Motion m)
{
    float z = sqrt(max(0.0, 1.0 - m.a.w * m.a.w - m.b.w * m.b.w));
    return vec3(m.a.w, m.b.w, m.meta.w < 0 ? -z : z);
}

// Squared xy distance from p to the segment a..b (to a when they meet).
float segmentDistance2(vec2 p, vec2 a, vec2 b)
{
    vec2 d = b - a;
    float dd = dot(d, d);
    float s = dd > 1e-20 ? clamp(dot(p - a, d) / dd, 0.0, 1.0) : 0.0;
    vec2 e = p - a - d * s;
    return dot(e, e);
}

// The part of a flat or ball motion the tool has been through: the head motion ends at the tool,
// and of an arc only the chord pieces the tool has turned into count (the current one cut short).
bool motionEnds(Motion m, out vec3 a, out vec3 b)
{
    a = m.a.xyz;
    b = m.b.xyz;
    if (m.meta.x != head - 1)
        return true;
    float shareEnd = intBitsToFloat(m.meta.w);
    if (!(shareEnd > 0.0)) {
        b = clippedEnd;
        return true;
    }
    float shareStart = intBitsToFloat(m.meta.z);
    if (clippedFraction <= shareStart)
        return false;
    if (clippedFraction < shareEnd)
        b = mix(a, b, (clippedFraction - shareStart) / (shareEnd - shareStart));
    return true;
}

// Whether p lies in the sweep of a flat or ball motion; a ball is a flat sweep from its centre up
// plus the capsule of its sphere.
bool cutContains(Motion m, vec3 a, vec3 b, vec3 p)
{
    float r = m.a.w;
    float len = m.b.w;
    if (m.meta.y == 0)
        return flatContains(p, a, b, r, len);
    vec3 up = vec3(0.0, 0.0, r);
    if (flatContains(p, a + up, b + up, r, len - r))
        return true;
    vec3 d = b - a;
    float dd = dot(d, d);
    float s = dd > 1e-20 ? clamp(dot(p - a - up, d) / dd, 0.0, 1.0) : 0.0;
    vec3 e = p - a - up - d * s;
    return dot(e, e) <= r * r + epsilon * max(1.0, r);
}

// The interval of the ray inside a flat or ball sweep, with the outward normal where it leaves.
bool cutHit(Motion m, vec3 a, vec3 b, out vec2 hit, out vec3 normal)
{
    float r = m.a.w;
    float len = m.b.w;
    if (m.meta.y == 0)
        return flatHit(a, b, r, len, hit, normal);
    vec3 up = vec3(0.0, 0.0, r);
    vec2 ball;
    vec3 ballNormal;
    bool body = flatHit(a + up, b + up, r, len - r, hit, normal);
    if (!capsuleHit(a + up, b + up, r, ball, ballNormal))
        return body;
    if (!body) {
        hit = ball;
        normal = ballNormal;
        return true;
    }
    if (ball.x <= hit.y + epsilon && hit.x <= ball.y + epsilon) {
        hit.x = min(hit.x, ball.x);
        if (ball.y > hit.y) {
            hit.y = ball.y;
            normal = ballNormal;
        }
    } else if (ball.x <= epsilon && ball.y >= -epsilon) {
        // Two separate pieces along the ray: the one that holds its start.
        hit = ball;
        normal = ballNormal;
    }
    return true;
}

#if !defined(DEXEL_PROBE) || defined(DEXEL_CERTIFIED_PROBE)
// Jumps through certified bricks of removed material from the ray parameter t; answers the
// farthest brick exit (or t) and that face's normal.
float certifiedExit(float t, inout vec3 normal)
{
    vec3 q = ro + rd * t;
    if (certificateEnabled == 0 || any(lessThan(q.xy, origin.xy)) || any(greaterThan(q.xy, maximum.xy)))
        return t;
    vec2 size = (maximum.xy - origin.xy) / 128.0;
    ivec2 cell = ivec2(clamp(floor((q.xy - origin.xy) / size), vec2(0.0), vec2(127.0)));
    for (int i = 0; i < 256; ++i) {
        if (any(lessThan(cell, ivec2(0))) || any(greaterThan(cell, ivec2(127))))
            break;
        vec2 span = certificates[cell.y * 128 + cell.x];
        float z = ro.z + rd.z * t;
        if (!(span.y > span.x) || z < span.x || z > span.y)
            break;
        vec3 lo = vec3(origin.xy + vec2(cell) * size, span.x);
        vec3 hi = vec3(origin.xy + vec2(cell + 1) * size, span.y);
        float leave = 1e30;
        int axis = -1;
        for (int k = 0; k < 3; ++k) {
            if (abs(rd[k]) < 1e-12)
                continue;
            float e = ((rd[k] > 0.0 ? hi[k] : lo[k]) - ro[k]) / rd[k];
            if (e < leave) {
                leave = e;
                axis = k;
            }
        }
        if (axis < 0 || !(leave > t + epsilon))
            break;
        t = leave;
        normal = vec3(0.0);
        normal[axis] = rd[axis] > 0.0 ? -1.0 : 1.0;
        if (axis == 2)
            break;
        cell[axis] += rd[axis] > 0.0 ? 1 : -1;
    }
    return t;
}
#endif

// Where along the ray the union of the reached sweeps that hold the point at current ends: false
// when no sweep carries the ray more than epsilon further.
bool leaveCuts(float current, out float next, out vec3 normal)
{
    next = current;
    normal = vec3(0.0, 0.0, 1.0);
    if (head <= 0)
        return false;
#if !defined(DEXEL_PROBE) || defined(DEXEL_CERTIFIED_PROBE)
    // Bricks only give a lower bound: step back inside the sweep that certified the last one so
    // that the surface found is always a cutter's own.
    next = max(current, certifiedExit(current, normal) - 4.0 * epsilon);
#endif
    float from = next;
    vec3 p = ro + rd * from;
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        CutNode node = motionNodes[stack[--top]];
        if (node.meta.y >= head)
            continue;
        if (any(lessThan(p, node.lo.xyz - epsilon)) || any(greaterThan(p, node.hi.xyz + epsilon)))
            continue;
        if (sqrt(segmentDistance2(p.xy, node.capsule.xy, node.capsule.zw)) > node.lo.w + epsilon)
            continue;
        // Where the ray leaves the node's box: sweeps inside cannot carry it further.
        float leave = 1e30;
        for (int k = 0; k < 3; ++k) {
            if (abs(rd[k]) >= 1e-12)
                leave = min(leave, ((rd[k] > 0.0 ? node.hi[k] : node.lo[k]) + (rd[k] > 0.0 ? epsilon : -epsilon) -
                                    ro[k]) / rd[k]);
        }
        if (leave < next + epsilon)
            continue;
        if (next > current + epsilon) {
            vec2 stadium;
            vec3 unused;
            vec3 base = vec3(node.capsule.xy, node.lo.z);
            if (!horizontalHit(base, vec3(node.capsule.zw, node.lo.z), node.lo.w, node.hi.z - node.lo.z, stadium,
                               unused) ||
                stadium.y < next + epsilon)
                continue;
        }
        if (node.meta.w == 0) {
            if (top > 61) {
                bad = true;
                faultReason = 1.0;
                return false;
            }
            stack[top++] = node.meta.x;
            stack[top++] = node.meta.z;
            continue;
        }
        for (int i = 0; i < node.meta.w; ++i) {
            Motion m = motionAt(node.meta.z + i);
            int record = m.meta.x;
            if (record >= head)
                continue;
            if (m.meta.y == 2) {
                vec3 axis = motionAxis(m);
                vec3 start = m.a.xyz;
                vec3 span = (record == head - 1 ? clippedEnd : m.b.xyz) - start;
                int piece = m.meta.z;
                for (int k = 0; k < 64 && piece >= 0; ++k) {
                    float beyond = next + epsilon;
                    vec3 q = ro + rd * beyond - start;
                    float s;
                    float field = sweepField(q, span, axis, piece, s);
                    if (field <= epsilon * max(1.0, profiles[6 * piece].z)) {
                        vec3 exitNormal;
                        float travel = sweepExit(q, span, axis, piece, rd, epsilon * 0.5, field, s, exitNormal);
                        if (travel > 0.0) {
                            next = beyond + travel;
                            normal = -exitNormal;
                            cutRecord = record;
                        }
                    }
                    piece = profileNext(piece);
                }
                continue;
            }
            vec3 a;
            vec3 b;
            if (!motionEnds(m, a, b) || !cutContains(m, a, b, p))
                continue;
            // The sweep's interval measured from p itself, where the ray is short.
            vec3 saved = ro;
            ro = p;
            vec2 interval;
            vec3 exitNormal;
            bool hit = cutHit(m, a, b, interval, exitNormal);
            ro = saved;
            if (hit && interval.x <= epsilon && from + interval.y > next + epsilon) {
                next = from + interval.y;
                normal = -exitNormal;
                cutRecord = record;
            }
        }
    }
    return next > current + epsilon;
}

// Triangle crossings of the mesh stock along the line from o, in pairs (entry, exit) in hitList:
// vec4 (normal, t). bad with reason 1 (stack), 2 (too many hits) or 3 (odd crossings).
vec4 hitList[128];
int crossingCount;
bool stockHitsOnce(vec3 o)
{
    int hitCount = 0;
    crossingCount = 0;
    int kz = abs(rd.x) > abs(rd.y) ? (abs(rd.x) > abs(rd.z) ? 0 : 2) : (abs(rd.y) > abs(rd.z) ? 1 : 2);
    int kx = kz == 2 ? 0 : kz + 1;
    int ky = kx == 2 ? 0 : kx + 1;
    if (rd[kz] < 0.0) {
        int k = kx;
        kx = ky;
        ky = k;
    }
    vec2 shear = vec2(rd[kx], rd[ky]) / rd[kz];
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        Node node = stockNodes[stack[--top]];
        float enter = -1e30;
        float leave = 1e30;
        bool miss = false;
        for (int k = 0; k < 3; ++k) {
            float lo = node.lo[k] - epsilon;
            float hi = node.hi[k] + epsilon;
            if (abs(rd[k]) < 1e-12) {
                miss = miss || o[k] < lo || o[k] > hi;
                continue;
            }
            float u0 = (lo - o[k]) / rd[k];
            float u1 = (hi - o[k]) / rd[k];
            enter = max(enter, min(u0, u1));
            leave = min(leave, max(u0, u1));
        }
        if (miss || enter > leave)
            continue;
        if (node.meta.w == 0) {
            if (top > 61) {
                bad = true;
                faultReason = 1.0;
                return false;
            }
            stack[top++] = node.meta.x;
            stack[top++] = node.meta.y;
            continue;
        }
        for (int i = 0; i < node.meta.w; ++i) {
            Triangle tri = triangles[node.meta.z + i];
            vec3 a = tri.a.xyz - o;
            vec3 b = tri.b.xyz - o;
            vec3 c = tri.c.xyz - o;
            vec2 sa = vec2(a[kx], a[ky]) - shear * a[kz];
            vec2 sb = vec2(b[kx], b[ky]) - shear * b[kz];
            vec2 sc = vec2(c[kx], c[ky]) - shear * c[kz];
            float e0 = sb.x * sc.y - sb.y * sc.x;
            float e1 = sc.x * sa.y - sc.y * sa.x;
            float e2 = sa.x * sb.y - sa.y * sb.x;
            if ((e0 < 0.0 || e1 < 0.0 || e2 < 0.0) && (e0 > 0.0 || e1 > 0.0 || e2 > 0.0))
                continue;
            float sum = e0 + e1 + e2;
            if (sum == 0.0)
                continue;
            if (hitCount >= 128) {
                bad = true;
                faultReason = 2.0;
                return false;
            }
            float t = (e0 * a[kz] + e1 * b[kz] + e2 * c[kz]) / (sum * rd[kz]);
            hitList[hitCount++] = vec4(normalize(cross(b - a, c - a)), t);
        }
    }
    for (int i = 1; i < hitCount; ++i) {
        vec4 h = hitList[i];
        int j = i - 1;
        while (j >= 0 && hitList[j].w > h.w) {
            hitList[j + 1] = hitList[j];
            --j;
        }
        hitList[j + 1] = h;
    }
    // Hits within epsilon of a group's first are one place: a crossing only when its faces all enter
    // or all leave (an edge or vertex shared by both kinds is a graze).
    int i = 0;
    while (i < hitCount) {
        float first = hitList[i].w;
        vec3 best = hitList[i].xyz;
        bool entering = false;
        bool leaving = false;
        int j = i;
        while (j < hitCount && hitList[j].w - first <= epsilon) {
            float facing = dot(hitList[j].xyz, rd);
            entering = entering || facing < -1e-7;
            leaving = leaving || facing > 1e-7;
            if (abs(facing) > abs(dot(best, rd)))
                best = hitList[j].xyz;
            ++j;
        }
        if (entering != leaving)
            hitList[crossingCount++] = vec4(best, first);
        i = j;
    }
    if ((crossingCount & 1) != 0) {
        bad = true;
        faultReason = 3.0;
        return false;
    }
    return true;
}

// The mesh crossings, retried from two origins shifted across the ray when an edge graze left an
// odd count; the origin that worked becomes the ray's.
bool stockHits()
{
    vec3 offset = normalize(cross(rd, abs(rd.x) >= 0.8 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0))) * epsilon * 0.5;
    int attempts = 3 + min(head, 0);
    for (int i = 0; i < attempts; ++i) {
        vec3 o = ro + (i == 1 ? offset : (i == 2 ? -offset : vec3(0.0)));
        bad = false;
        faultReason = 1.0;
        if (stockHitsOnce(o)) {
            ro = o;
            return true;
        }
        if (faultReason != 3.0)
            return false;
    }
    return false;
}

// The first point of remaining material along the ray: its parameter from ro (moved to the box
// entry when that lies ahead) and the surface normal; surfaceRecord names the cut that shaped it.
bool traceSurface(out float hit, out vec3 normal)
{
    hit = 0.0;
    normal = vec3(0.0, 0.0, 1.0);
    float enter;
    float leave;
    vec3 boxNormal;
    if (!boxHit(origin, maximum, enter, leave, boxNormal) || leave < 0.0)
        return false;
    if (enter > 0.0) {
        ro += rd * enter;
        leave -= enter;
        enter = 0.0;
    }
    int pairs = 1;
    if (meshStock != 0) {
        if (!stockHits())
            return false;
        pairs = crossingCount / 2;
    }
    for (int k = 0; k < pairs; ++k) {
        float entry = enter;
        float exit = leave;
        vec3 n = boxNormal;
        if (meshStock != 0) {
            entry = hitList[2 * k].w;
            exit = hitList[2 * k + 1].w;
            n = hitList[2 * k].xyz;
        }
        if (exit < 0.0)
            continue;
        float current = max(0.0, entry);
        n = dot(n, rd) > 0.0 ? -n : n;
        surfaceRecord = -1;
        bool usedUp = false;
        for (int step = 0; step < 2048; ++step) {
            float next;
            vec3 cutNormal;
            if (!leaveCuts(current, next, cutNormal)) {
                if (bad)
                    return false;
                hit = current;
                normal = n;
                return true;
            }
            current = next;
            n = cutNormal;
            surfaceRecord = cutRecord;
            if (current >= exit - epsilon) {
                usedUp = true;
                break;
            }
        }
        if (!usedUp) {
            hit = current;
            normal = n;
            bad = true;
            faultReason = 4.0;
            return true;
        }
    }
    return false;
}

#ifndef DEXEL_PROBE
// A point given in normalised device coordinates at depth z, in the machine frame.
vec3 unproject(vec2 ndc, float z)
{
    vec4 eye = gl_ProjectionMatrixInverse * vec4(ndc, z, 1.0);
    vec4 world = gl_ModelViewMatrixInverse * vec4(eye.xyz / eye.w, 1.0);
    return cnc(world.xyz / world.w);
}

// Slot of a viewport pixel in the pixel cache: the image moved by cacheShift.xy since its anchor.
int cacheSlot(ivec2 pixel)
{
    ivec2 slot = pixel - cacheShift.xy;
    slot += ivec2(lessThan(slot, ivec2(0))) * cacheViewport.zw;
    return slot.y * cacheViewport.z + slot.x;
}

// One pixel: its surface from the pixel cache when the cache still holds it, else traced along its
// ray through the view and kept in the cache; then the shaded colour and depth.
void tracePixel()
{
    int slot = -1;
    bool reuse = false;
    if (cacheFrame > 0) {
        ivec2 pixel = ivec2(gl_FragCoord.xy) - cacheViewport.xy;
        slot = cacheSlot(pixel);
        ivec2 from = pixel - cacheShift.zw;
        bool tracked = all(greaterThanEqual(from, ivec2(0))) && all(lessThan(from, cacheViewport.zw));
        bool dirty = all(greaterThanEqual(pixel, dirtyRect.xy)) && all(lessThanEqual(pixel, dirtyRect.zw));
        reuse = cacheReuse != 0 && !dirty && tracked && cachedSurface[2 * slot + 1].w == float(cacheFrame - 1);
    }
    vec3 p;
    vec3 n;
    bool found;
    if (reuse) {
        vec4 point = cachedSurface[2 * slot];
        vec4 normal = cachedSurface[2 * slot + 1];
        cachedSurface[2 * slot + 1].w = float(cacheFrame);
        found = point.w != 0.0;
        p = point.xyz;
        n = normal.xyz;
        surfaceRecord = found ? decodeRecord(point.w) : -1;
    } else {
        vec2 ndc = screenXY;
        if (cacheViewport.z > 0 && cacheViewport.w > 0)
            ndc = (gl_FragCoord.xy - vec2(cacheViewport.xy)) / vec2(cacheViewport.zw) * 2.0 - 1.0;
        if (abs(gl_ProjectionMatrix[3][3]) > 0.5) {
            vec3 point = unproject(ndc, 0.0);
            rd = normalize(cnc((gl_ModelViewMatrixInverse * vec4(0.0, 0.0, -1.0, 0.0)).xyz));
            vec3 centre = (origin + maximum) * 0.5;
            ro = point - rd * (distance(point, centre) + length(maximum - origin) + 1.0);
        } else {
            ro = unproject(ndc, -1.0);
            rd = normalize(unproject(ndc, 1.0) - ro);
        }
        epsilon = max(1e-6, 4e-7 * length(maximum - origin));
        bad = false;
        vec3 start = ro;
        float hit;
        found = traceSurface(hit, n);
        if (bad) {
            if (faultReason == 1.0) {
                if (atomicOr(error, 16u) == 0u) {
                    faultOrigin = vec4(start, faultReason);
                    faultDirection = vec4(rd, 0.0);
                }
                discard;
            }
            atomicAdd(softFaults, 1u);
            if (faultReason != 4.0)
                discard;
        }
        p = ro + rd * hit;
        // Only a sound ray is kept: a pixel left at its step limit is traced again next frame.
        if (slot >= 0 && !bad) {
            cachedSurface[2 * slot] = found ? vec4(p, encodeRecord(surfaceRecord)) : vec4(0.0);
            cachedSurface[2 * slot + 1] = vec4(found ? n : vec3(0.0), float(cacheFrame));
        }
    }
    if (!found)
        discard;
    float shade = placeSurfaceFragment(p, n);
    // A just traced pixel leaves the compare deviation to its next reuse.
    color = vec4(shadedSurfaceColor(surfaceRecord, p, n, reuse ? slot : -1) * shade, alpha);
}
#endif
void main(){if(error!=0u)discard;tracePixel();}
