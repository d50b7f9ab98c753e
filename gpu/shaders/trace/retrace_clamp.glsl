#version 430
// Retrace list: the cache-write pass counts every pixel it could not draw, also those past the
// list's end; the indirect draw takes only the listed ones.
layout(local_size_x = 1) in;
layout(std430, binding = 0) coherent buffer RetraceCommand {
    uint retraceCount;
    uint retraceInstances;
    uint retraceFirst;
    uint retraceBase;
};
uniform uint retraceCapacity;
void main()
{
    retraceCount = min(retraceCount, retraceCapacity);
}
