// The RGBA word of the colour run that colours record, 0 for the stock colour (no record, before
// the first run, or a run whose alpha byte is 0).
uint recordColor(int record)
{
    if (colorRunCount <= 0 || record < 0 || uint(record) < texelFetch(colorRuns, 0).x)
        return 0u;
    int lo = 0;
    int hi = colorRunCount - 1;
    while (lo < hi) {
        int middle = (lo + hi + 1) / 2;
        if (texelFetch(colorRuns, middle).x <= uint(record))
            lo = middle;
        else
            hi = middle - 1;
    }
    uint word = texelFetch(colorRuns, lo).y;
    return (word & 0xffu) == 0u ? 0u : word;
}
