#version 430 compatibility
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
struct CutNode {
    vec4 lo;
    vec4 hi;
    ivec4 meta;
    vec4 capsule;
};
struct Motion {
    vec4 a;
    vec4 b;
    ivec4 meta;
};
layout(std430, binding = 0) readonly buffer Triangles { Triangle triangles[]; };
layout(std430, binding = 1) readonly buffer StockNodes { Node stockNodes[]; };
layout(std430, binding = 2) readonly buffer Motions { Motion motions[]; };
layout(std430, binding = 3) readonly buffer MotionNodes { CutNode motionNodes[]; };
layout(std430, binding = 4) coherent buffer Status {
    uint error;
    uint softFaults;
    vec4 faultOrigin;
    vec4 faultDirection;
};
layout(std430, binding = 7) readonly buffer TailMotions { Motion tailMotions[]; };
uniform vec3 origin;
uniform vec3 maximum;
uniform vec3 clippedEnd;
uniform vec3 baseColor;
uniform float clippedFraction;
uniform int head;
uniform int meshStock;
uniform float alpha;
#ifndef DEXEL_PROBE
noperspective in vec2 screenXY;
out vec4 color;
layout(std430, binding = 5) buffer SurfaceCache { vec4 cachedSurface[]; };
uniform ivec4 cacheViewport;
uniform ivec4 dirtyRect;
uniform ivec4 cacheShift;
uniform int cacheFrame;
uniform int cacheReuse;
uniform usamplerBuffer colorRuns;
uniform int colorRunCount;
#endif
#if !defined(DEXEL_PROBE) || defined(DEXEL_CERTIFIED_PROBE)
layout(std430, binding = 6) readonly buffer Certificates { vec2 certificates[]; };
uniform int certificateEnabled;
#endif
vec3 ro;
vec3 rd;
float epsilon;
bool bad;
float faultReason = 1.0;
int cutRecord = -1;
int surfaceRecord = -1;
Motion motionAt(int i)
{
    return i < 2097152 ? motions[i] : tailMotions[i - 2097152];
}
vec3 cnc(vec3 p)
{
    return vec3(p.x, -p.z, p.y);
}
bool boxHit(vec3 lo, vec3 hi, out float enter, out float leave, out vec3 normal)
{
    enter = -1e30;
    leave = 1e30;
    normal = vec3(0.0);
    for (int k = 0; k < 3; ++k) {
        if (abs(rd[k]) < 1e-12) {
            if (ro[k] < lo[k] || ro[k] > hi[k])
                return false;
            continue;
        }
        float t0 = (lo[k] - ro[k]) / rd[k];
        float t1 = (hi[k] - ro[k]) / rd[k];
        if (t0 > t1) {
            float t = t0;
            t0 = t1;
            t1 = t;
        }
        if (t0 > enter) {
            enter = t0;
            normal = vec3(0.0);
            normal[k] = -sign(rd[k]);
        }
        leave = min(leave, t1);
    }
    return enter <= leave;
}
