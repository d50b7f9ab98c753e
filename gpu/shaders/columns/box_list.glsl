#version 430
// Column-box face list builder: the bindings of the faces it lists and the indirect command it
// counts them in. Until the faces are listed it leaves the command empty.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 2) coherent buffer Status { uint error; uint softFaults; };
layout(std430, binding = 3) writeonly buffer Records { uvec2 records[]; };
layout(std430, binding = 4) coherent buffer Command { uint vertexCount; uint instanceCount; uint first; uint baseInstance; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
uniform uint capacity;
uniform int finalize;
void main()
{
    if (finalize != 0 && gl_GlobalInvocationID.x == 0u)
        instanceCount = 0u;
}
