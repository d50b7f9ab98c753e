#version 430
// After the colour pass of a compare frame: counts the pixels whose front fragment lacked its
// deviation cache entry, and makes the front keys ready for the next frame.
layout(local_size_x = 64) in;
layout(std430, binding = 4) buffer Missing {
    uint missingCount;
    uint missingCapacity;
};
layout(std430, binding = 5) readonly buffer FrontKeys { uint frontKeys[]; };
uniform int pixels;

void main()
{
    uint i = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationID.x;
    if (i < uint(pixels) && (frontKeys[i] & 1u) == 0u)
        atomicAdd(missingCount, 1u);
}
