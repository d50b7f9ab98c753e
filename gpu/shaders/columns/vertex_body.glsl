out vec3 normalEye;
out vec3 tint;
out vec3 eyePoint;
out vec3 stockPoint;
out vec3 stockNormal;
out float columnBand;
invariant gl_Position;

uint columnId(ivec2 c)
{
    return uint(c.y * dims.x + c.x);
}
vec2 columnCentre(ivec2 c)
{
    vec2 lo = origin.xy + vec2(c) * pitch;
    return (lo + min(origin.xy + vec2(c + 1) * pitch, maximum.xy)) * 0.5;
}
// The g-th gap wider than a pitch, counted from the top: its floor and ceiling heights.
bool columnGap(ivec2 c, int g, out float floorZ, out float ceilingZ)
{
    floorZ = 0.0;
    ceilingZ = 0.0;
    uint id = columnId(c);
    int n = int(min(counts[id], 8u));
    int found = 0;
    for (int i = n - 1; i >= 1; --i) {
        vec2 upper = spans[id * 8u + uint(i)];
        vec2 lower = spans[id * 8u + uint(i - 1)];
        if (upper.x - lower.y > pitch) {
            ++found;
            if (found == g) {
                floorZ = lower.y;
                ceilingZ = upper.x;
                return true;
            }
        }
    }
    return false;
}
// The paths below only place the vertex; main writes the outputs once, since a software driver
// runs every branch of a vertex program for a batch of vertices and pays for each copy.
bool shown = false;
vec3 placedPoint;
vec3 placedNormal;
vec3 placedColour;
float placedBand;
void hide()
{
    shown = false;
}
void emit(vec3 p, vec3 n, vec3 colour, float band)
{
    shown = true;
    placedPoint = p;
    placedNormal = n;
    placedColour = colour;
    placedBand = band;
}
void writeOutputs()
{
    if (!shown) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        normalEye = vec3(0.0, 1.0, 0.0);
        tint = baseColor;
        eyePoint = vec3(0.0);
        stockPoint = vec3(0.0);
        stockNormal = vec3(0.0, 0.0, 1.0);
        columnBand = 1e30;
        return;
    }
    vec3 p = placedPoint;
    vec3 n = placedNormal;
    stockPoint = p;
    stockNormal = n;
    vec4 eye = gl_ModelViewMatrix * vec4(p.x, p.z, -p.y, 1.0);
    eyePoint = eye.xyz;
    normalEye = normalize(gl_NormalMatrix * vec3(n.x, n.z, -n.y));
    tint = placedColour;
    columnBand = placedBand;
    gl_Position = gl_ProjectionMatrix * eye;
}
// Quad corner of vertex k: (0,0), (1,0), (1,1), (0,0), (1,1), (0,1).
ivec2 cornerOf(int k)
{
    return ivec2(k == 1 || k == 2 || k == 4 ? 1 : 0, k == 2 || k == 4 || k == 5 ? 1 : 0);
}

float columnBandOf(uint id)
{
    float band = 1e30;
#ifdef STOCK_COMPARE
    if (deviationReady != 0)
        band = columnDeviationReady != 0 ? texelFetch(columnDeviations, int(id)).y : columnDeviation[id].y;
#endif
    return band;
}

// The top vertex from the cached entries: the quad's first column says whether all four corners
// have material, the vertex column gives height, normal tilt and colour.
void cachedTopVertex(ivec2 q, ivec2 corner)
{
    uvec4 start = texelFetch(topCache, int(columnId(q)));
    if ((start.w & 2u) == 0u) {
        hide();
        return;
    }
    ivec2 c = q + corner;
    uint id = columnId(c);
    uvec4 v = corner == ivec2(0, 0) ? start : texelFetch(topCache, int(id));
    float dx = uintBitsToFloat(v.y);
    float dy = uintBitsToFloat(v.z);
    vec3 n = normalize(vec3(-dx / pitch, -dy / pitch, 1.0));
    vec3 colour = baseColor;
    if ((v.w & 4u) != 0u)
        colour = vec3(float(v.w >> 24), float((v.w >> 16) & 0xffu), float((v.w >> 8) & 0xffu)) / 255.0;
    emit(vec3(columnCentre(c), uintBitsToFloat(v.x)), n, colour, columnBandOf(id));
}

void topVertex(int quad, ivec2 corner)
{
    ivec2 q = ivec2(quad % (dims.x - 1), quad / (dims.x - 1));
    if (topCached != 0) {
        cachedTopVertex(q, corner);
        return;
    }
    float z00, z10, z01, z11;
    if (!columnTop(q, z00) || !columnTop(q + ivec2(1, 0), z10) || !columnTop(q + ivec2(0, 1), z01) ||
        !columnTop(q + ivec2(1, 1), z11)) {
        hide();
        return;
    }
    ivec2 c = q + corner;
    float z;
    columnTop(c, z);
    float dx, dy;
    bool hasR, hasF;
    topSlope(c, z, dx, dy, hasR, hasF);
    vec3 n = normalize(vec3(-dx / pitch, -dy / pitch, 1.0));
    uint id = columnId(c);
    emit(vec3(columnCentre(c), z), n, surfaceColor(topRecord[id]), columnBandOf(id));
}

void wallVertex(int quad, ivec2 corner)
{
    int along = dims.x - 1;
    int across = dims.y - 1;
    int side;
    int i;
    if (quad < along) {
        side = 0;
        i = quad;
    } else if (quad < 2 * along) {
        side = 1;
        i = quad - along;
    } else if (quad < 2 * along + across) {
        side = 2;
        i = quad - 2 * along;
    } else {
        side = 3;
        i = quad - 2 * along - across;
    }
    ivec2 a = side == 0 ? ivec2(i, 0) : (side == 1 ? ivec2(i, dims.y - 1) : (side == 2 ? ivec2(0, i) : ivec2(dims.x - 1, i)));
    ivec2 step = side < 2 ? ivec2(1, 0) : ivec2(0, 1);
    float za, zb;
    if (!columnTop(a, za) || !columnTop(a + step, zb)) {
        hide();
        return;
    }
    ivec2 c = corner.x == 0 ? a : a + step;
    float z;
    columnTop(c, z);
    if (corner.y == 0)
        z = spans[columnId(c) * 8u].x;
    vec2 xy = columnCentre(c);
    vec3 n;
    if (side == 0) {
        xy.y = origin.y;
        n = vec3(0.0, -1.0, 0.0);
    } else if (side == 1) {
        xy.y = maximum.y;
        n = vec3(0.0, 1.0, 0.0);
    } else if (side == 2) {
        xy.x = origin.x;
        n = vec3(-1.0, 0.0, 0.0);
    } else {
        xy.x = maximum.x;
        n = vec3(1.0, 0.0, 0.0);
    }
    emit(vec3(xy, z), n, baseColor, 1e30);
}

void gapVertex(int entry, int k)
{
    uint quad = gapQuads[entry];
    ivec2 q = ivec2(int(quad) % (dims.x - 1), int(quad) / (dims.x - 1));
    float ignored;
    for (int j = 0; j < 4; ++j)
        if (!columnTop(q + ivec2(j & 1, j >> 1), ignored)) {
            hide();
            return;
        }
    int g = (layer + 1) / 2;
    bool floorLayer = (layer & 1) == 1;
    // Vertices 0 to 2 take corners 0, 1, 3 and vertices 3 to 5 corners 0, 3, 2 (corner j = u + 2 v).
    int triangle[3] = k < 3 ? int[3](0, 1, 3) : int[3](0, 3, 2);
    int own = k < 3 ? k : k - 3;
    float h[3];
    bool has[3];
    float sum = 0.0;
    int haveCount = 0;
    for (int t = 0; t < 3; ++t) {
        ivec2 c = q + ivec2(triangle[t] & 1, triangle[t] >> 1);
        float floorZ, ceilingZ;
        has[t] = columnGap(c, g, floorZ, ceilingZ);
        h[t] = floorLayer ? floorZ : ceilingZ;
        if (has[t]) {
            sum += h[t];
            ++haveCount;
        }
    }
    if (haveCount == 0) {
        hide();
        return;
    }
    ivec2 c = q + ivec2(triangle[own] & 1, triangle[own] >> 1);
    float z = h[own];
    if (!has[own]) {
        if (floorLayer)
            columnTop(c, z);
        else
            z = sum / float(haveCount);
    }
    emit(vec3(columnCentre(c), z), vec3(0.0, 0.0, floorLayer ? 1.0 : -1.0), baseColor, 1e30);
}

void main()
{
    int k = gl_VertexID % 6;
    int quad = gl_VertexID / 6;
    if (skirt != 0)
        wallVertex(quad, cornerOf(k));
    else if (layer == 0)
        topVertex(quad, cornerOf(k));
    else
        gapVertex(quad, k);
    writeOutputs();
}
