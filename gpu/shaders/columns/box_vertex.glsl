#version 430 compatibility
// Column-box draw, vertex stage: six vertices per listed face. A face whose span slot no longer
// exists, or any face of a faulted stock, lies outside the clip volume.
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 2) readonly buffer Status { uint error; };
layout(std430, binding = 3) readonly buffer Records { uvec2 records[]; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
out vec3 normal;
const vec3 cubeCorners[8] = vec3[8](vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0),
                                    vec3(0, 0, 1), vec3(1, 0, 1), vec3(1, 1, 1), vec3(0, 1, 1));
const int faceCorners[36] = int[36](0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                    3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5);
const vec3 faceNormals[6] = vec3[6](vec3(0, 0, -1), vec3(0, 0, 1), vec3(0, -1, 0), vec3(0, 1, 0),
                                    vec3(-1, 0, 0), vec3(1, 0, 0));
void main()
{
    uvec2 record = records[gl_InstanceID];
    uint id = record.x / 8u;
    uint slot = record.x % 8u;
    uint face = record.y & 7u;
    uint run = record.y >> 3;
    normal = vec3(0.0, 0.0, 1.0);
    if (error != 0u || face > 5u || slot >= counts[id]) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }
    vec2 span = spans[id * 8u + slot];
    vec2 cell = vec2(float(id % uint(dims.x)), float(id / uint(dims.x)));
    vec3 corner = cubeCorners[faceCorners[6 * int(face) + gl_VertexID % 6]];
    vec2 xy = min(origin.xy + (cell + vec2(corner.x * float(run), corner.y)) * pitch, maximum.xy);
    float z = corner.z == 0.0 ? span.x : span.y;
    vec3 n = faceNormals[face];
    normal = gl_NormalMatrix * vec3(n.x, n.z, -n.y);
    gl_Position = gl_ModelViewProjectionMatrix * vec4(xy.x, z, -xy.y, 1.0);
}
