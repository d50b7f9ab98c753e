#version 430 compatibility
in vec3 eyePoint;
in vec3 stockPoint;
in vec3 normalEye;
in vec3 tint;
in float deviation;
uniform float alpha;
uniform int meshCompare;
uniform int stockShown;
uniform float stockTolerance;
uniform float stockCoarse; // 0 when the coarse bands are off
uniform vec4 stockBands[5];

// The band rule of the stock compare: a shown band gives its colour, a hidden one keeps own.
vec3 bandColour(float d, vec3 own)
{
    float t = stockTolerance;
    float c = stockCoarse;
    int band = d < -t ? (c > 0.0 && d < -c ? 0 : 1) : d <= t ? 2 : (c > 0.0 && d > c ? 4 : 3);
    return (stockShown & (1 << band)) != 0 ? stockBands[band].rgb : own;
}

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
    vec3 base = meshCompare != 0 ? bandColour(deviation, tint) : tint;
    gl_FragColor = vec4(base * shade, alpha);
}
