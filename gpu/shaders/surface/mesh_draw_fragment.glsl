#version 430 compatibility
in vec3 eyePoint;
in vec3 stockPoint;
in vec3 normalEye;
in vec3 tint;
in float deviation;
uniform float alpha;

void main()
{
    vec3 n = normalize(normalEye);
    vec3 face = cross(dFdx(eyePoint), dFdy(eyePoint));
    vec3 plane = cross(dFdx(stockPoint), dFdy(stockPoint));
    if (dot(face, face) > 0.0) {
        // Creases and axis-aligned facets are lit by their own face, not the smoothed normal.
        face = normalize(face);
        if (dot(face, n) < 0.0)
            face = -face;
        vec3 axisness = abs(plane) / max(length(plane), 1e-30);
        if (dot(face, n) < 0.8 || max(axisness.x, max(axisness.y, axisness.z)) > 0.9999)
            n = face;
    }
    vec3 view = gl_ProjectionMatrix[2][3] == 0.0 ? vec3(0.0, 0.0, -1.0) : eyePoint;
    if (dot(n, view) > 0.0)
        n = -n;
    float shade = 0.35 + 0.65 * max(0.0, dot(n, normalize(vec3(0.3, 0.7, 1.0))));
    gl_FragColor = vec4(tint * shade, alpha);
}
