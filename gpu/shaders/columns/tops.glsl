#version 430
// Per column: the top of the highest span, the top of the span below it, the bottom of the highest
// span and the bottom of the lowest span.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 5) writeonly buffer ColumnTops { vec4 columnTops[]; };
uniform int cells;
void main()
{
    uint id = gl_GlobalInvocationID.x;
    if (id >= uint(cells))
        return;
    uint n = min(counts[id], 8u);
    vec4 tops = vec4(-1e30, 1e30, -1e30, 1e30);
    if (n == 1u) {
        vec2 s = spans[id * 8u];
        tops = vec4(s.y, 1e30, -1e30, s.x);
    } else if (n > 1u) {
        vec2 highest = spans[id * 8u + n - 1u];
        tops = vec4(highest.y, spans[id * 8u + n - 2u].y, highest.x, spans[id * 8u].x);
    }
    columnTops[id] = tops;
}
