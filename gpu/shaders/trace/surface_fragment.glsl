// Places a fragment at a traced or cached stock point drawn as (x, z, -y): writes its depth,
// discards it outside the depth range, and returns the light its normal receives.
float placeSurfaceFragment(vec3 p, vec3 n)
{
    vec4 clip = gl_ModelViewProjectionMatrix * vec4(p.x, p.z, -p.y, 1.0);
    float depth = clip.z / clip.w;
    if (!(depth >= -1.0 && depth <= 1.0))
        discard;
    gl_FragDepth = (gl_DepthRange.diff * depth + gl_DepthRange.near + gl_DepthRange.far) * 0.5;
    vec3 eyeNormal = normalize(gl_NormalMatrix * vec3(n.x, n.z, -n.y));
    return 0.35 + 0.65 * max(0.0, dot(eyeNormal, normalize(vec3(0.3, 0.7, 1.0))));
}
