// The interval a straight sweep of a cutter profile removes from the column at xy, searched within
// zRange: the swept volume is convex, so one inside point brackets both crossings, found among 24
// samples or by a golden-section search on the field, then both boundaries by bisection. A NaN
// field value counts as outside. One text for the profile cut and the queued cut.
float columnField(vec2 xy, float z, vec3 startPoint, vec3 endPoint, vec3 toolAxis, int profile)
{
    float s;
    return sweepField(vec3(xy, z) - startPoint, endPoint - startPoint, toolAxis, profile, s);
}

// Where the column leaves the swept volume between a z outside it and a z inside it, by bisection:
// the end of the bracket that stays inside.
float crossing(vec2 xy, float outside, float inside, vec3 startPoint, vec3 endPoint, vec3 toolAxis, int profile)
{
    for (int i = 0; i < 18; ++i) {
        float mid = (outside + inside) * 0.5;
        if (columnField(xy, mid, startPoint, endPoint, toolAxis, profile) <= 0.0)
            inside = mid;
        else
            outside = mid;
    }
    return inside;
}

bool profileSpan(vec2 xy, vec3 startPoint, vec3 endPoint, vec3 toolAxis, int profile, vec2 zRange, out float lower,
                 out float upper)
{
    lower = 0.0;
    upper = 0.0;
    float step = (zRange.y - zRange.x) / 24.0;
    float inside = 0.0;
    bool found = false;
    float bestZ = zRange.x;
    float bestValue = 1e30;
    for (int i = 0; i < 24; ++i) {
        float z = zRange.x + (float(i) + 0.5) * step;
        float v = columnField(xy, z, startPoint, endPoint, toolAxis, profile);
        if (v <= 0.0) {
            inside = z;
            found = true;
            break;
        }
        if (v < bestValue) {
            bestValue = v;
            bestZ = z;
        }
    }
    if (!found) {
        float lo = bestZ - step;
        float hi = bestZ + step;
        for (int i = 0; i < 14; ++i) {
            float p1 = lo + 0.382 * (hi - lo);
            float p2 = lo + 0.618 * (hi - lo);
            float v1 = columnField(xy, p1, startPoint, endPoint, toolAxis, profile);
            if (v1 <= 0.0) {
                inside = p1;
                found = true;
                break;
            }
            float v2 = columnField(xy, p2, startPoint, endPoint, toolAxis, profile);
            if (v2 <= 0.0) {
                inside = p2;
                found = true;
                break;
            }
            if (v1 < v2)
                hi = p2;
            else
                lo = p1;
        }
    }
    if (!found)
        return false;
    lower = crossing(xy, zRange.x, inside, startPoint, endPoint, toolAxis, profile);
    upper = crossing(xy, zRange.y, inside, startPoint, endPoint, toolAxis, profile);
    return upper > lower;
}
