// Numbers the claimed hash slots: one vertex per cell the surface passes through.
layout(std430, binding = 18) writeonly buffer VertexCells { uint vertexCells[]; };
uniform int itemsValue;

void main()
{
    uint s = itemIndex();
    if (s >= uint(itemsValue))
        return;
    uint key = hashKeys[s];
    if (key == EMPTY)
        return;
    uint at = atomicAdd(vertexCount, 1u);
    hashValues[s] = at;
    vertexCells[at] = key;
}
