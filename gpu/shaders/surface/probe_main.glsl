// Surface probe: per ray the first point of remaining material on the analytic surface, with its
// normal; four vec4 per ray (origin, direction, hit point and found, normal and fault).
layout(local_size_x = 64) in;
layout(std430, binding = 5) buffer Probe { vec4 probe[]; };
uniform int rayCount;
void main()
{
    uint id = gl_GlobalInvocationID.x;
    if (id >= uint(rayCount))
        return;
    ro = probe[id * 4u].xyz;
    rd = normalize(probe[id * 4u + 1u].xyz);
    epsilon = max(1e-6, 4e-7 * length(maximum - origin));
    bad = false;
    vec3 start = ro;
    float hit;
    vec3 n;
    bool found = traceSurface(hit, n);
    probe[id * 4u + 2u] = found ? vec4(ro + rd * hit, 1.0) : vec4(0.0);
    probe[id * 4u + 3u] = vec4(found ? n : vec3(0.0), bad ? 1.0 : 0.0);
    if (bad && faultReason == 1.0 && atomicOr(error, 16u) == 0u) {
        faultOrigin = vec4(start, faultReason);
        faultDirection = vec4(rd, 0.0);
    }
}
