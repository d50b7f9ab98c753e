#version 430 compatibility
// Column-box draw, vertex stage: the bindings of the face list it draws. Until the face list is
// built every vertex lies outside the clip volume.
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 2) readonly buffer Status { uint error; };
layout(std430, binding = 3) readonly buffer Records { uvec2 records[]; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
out vec3 normal;
void main()
{
    normal = vec3(0.0, 0.0, 1.0);
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
}
