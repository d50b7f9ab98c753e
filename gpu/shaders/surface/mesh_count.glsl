// Counts the used vertices of every chunk slot.
void main()
{
    uint v = itemIndex();
    if (v >= uint(itemsValue) || normalSums[v].w == 0)
        return;
    atomicAdd(chunkData[uint(slotCount) + chunkOf(positions[v].xyz)], 1u);
}
