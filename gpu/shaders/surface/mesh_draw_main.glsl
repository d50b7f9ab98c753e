void main()
{
    uint index = uint(gl_VertexID);
    vec4 p = positions[index];
    vec2 e = unpackSnorm2x16(packedNormals[index]);
    vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    if (n.z < 0.0)
        n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    n = normalize(n);
    // Machine points stand in the view's Y-up frame.
    vec4 eye = gl_ModelViewMatrix * vec4(p.x, p.z, -p.y, 1.0);
    eyePoint = eye.xyz;
    stockPoint = p.xyz;
    normalEye = normalize(gl_NormalMatrix * vec3(n.x, n.z, -n.y));
    tint = surfaceColor(floatBitsToInt(p.w));
    deviation = meshCompare != 0 ? deviations[index] : 0.0;
    gl_Position = gl_ProjectionMatrix * eye;
}
