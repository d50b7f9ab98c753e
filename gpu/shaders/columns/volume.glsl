#version 430
// Material volume: each column's span heights times its area clipped to the stock box, summed per
// group of 256 columns in shared memory. The host adds the group sums in double.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 7) writeonly buffer Groups { float groupVolume[]; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
shared float partial[256];
void main()
{
    uint id = gl_GlobalInvocationID.x;
    uint local = gl_LocalInvocationID.x;
    float value = 0.0;
    if (id < uint(dims.x) * uint(dims.y)) {
        uint n = min(counts[id], 8u);
        float height = 0.0;
        for (uint k = 0u; k < n; ++k) {
            vec2 s = spans[id * 8u + k];
            height += s.y - s.x;
        }
        uint x = id % uint(dims.x);
        uint y = id / uint(dims.x);
        float w = min(pitch, maximum.x - (origin.x + float(x) * pitch));
        float d = min(pitch, maximum.y - (origin.y + float(y) * pitch));
        value = height * w * d;
    }
    partial[local] = value;
    barrier();
    for (uint width = 128u; width > 0u; width >>= 1) {
        if (local < width)
            partial[local] += partial[local + width];
        barrier();
    }
    if (local == 0u)
        groupVolume[gl_WorkGroupID.x] = partial[0];
}
