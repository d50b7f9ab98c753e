// The interval a straight sweep of a flat (0) or ball (1) cutter removes from the column at xy, if
// it reaches the column: one text for the immediate and the queued cut, so that a queued sweep
// removes exactly what the immediate cut would. Every test is written so that a NaN answers a miss.
bool flatSpan(vec2 xy, vec3 startPoint, vec3 endPoint, int cutterKind, float radius, float cutterLength,
              out float lower, out float upper)
{
    precise vec3 delta = endPoint - startPoint;
    precise vec2 q = xy - startPoint.xy;
    precise float a = delta.x * delta.x + delta.y * delta.y;
    precise float b = q.x * delta.x + q.y * delta.y;
    precise float r2 = radius * radius;
    precise float t0 = 0.0;
    precise float t1 = 1.0;
    precise float center = 0.0;
    precise vec2 perpendicular = q;
    lower = 0.0;
    upper = 0.0;
    if (a > 0.0) {
        center = b / a;
        perpendicular = q - delta.xy * center;
        precise float rr = r2 - (perpendicular.x * perpendicular.x + perpendicular.y * perpendicular.y);
        if (!(rr >= 0.0))
            return false;
        precise float root = sqrt(max(0.0, rr / a));
        t0 = max(0.0, center - root);
        t1 = min(1.0, center + root);
        if (!(t0 <= t1))
            return false;
    } else {
        precise float c = (q.x * q.x + q.y * q.y) - r2;
        if (!(c <= 0.0))
            return false;
    }
    precise float z0 = startPoint.z + delta.z * t0;
    precise float z1 = startPoint.z + delta.z * t1;
    precise float top = max(z0, z1) + cutterLength;
    lower = min(z0, z1);
    upper = top;
    if (cutterKind == 1) {
        // The tip is the lowest point of the ball; the envelope's lowest point over the placements
        // that reach the column.
        precise float t = delta.z >= 0.0 ? t0 : t1;
        if (a > 0.0) {
            precise float rr = max(0.0, r2 - (perpendicular.x * perpendicular.x + perpendicular.y * perpendicular.y));
            t = clamp(center - delta.z * sqrt(rr / (a * (a + delta.z * delta.z))), t0, t1);
        }
        precise vec2 radial = q - delta.xy * t;
        precise float zt = startPoint.z + delta.z * t;
        precise float lowest = (zt + radius) - sqrt(max(0.0, r2 - (radial.x * radial.x + radial.y * radial.y)));
        lower = lowest;
    }
    return upper > lower;
}
