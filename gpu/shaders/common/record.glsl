float encodeRecord(int r)
{
    return uintBitsToFloat(0x40000000u + uint(r + 1));
}
int decodeRecord(float v)
{
    return int(floatBitsToUint(v) - 0x40000000u) - 1;
}
#ifdef STOCK_COMPARE
struct TargetTriangle {
    vec4 a;
    vec4 b;
    vec4 c;
};
struct TargetNode {
    vec4 lo;
    vec4 hi;
    ivec4 meta;
};
layout(std430, binding = 8) readonly buffer TargetTriangles { TargetTriangle targetTriangles[]; };
layout(std430, binding = 9) readonly buffer TargetNodes { TargetNode targetNodes[]; };
#endif
