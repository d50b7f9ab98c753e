// The capability answers derived from GL limits, asked of the context current at the call.
#pragma once

#include <cstdint>

namespace velmo {

// Whether the GL limits allow the stock compare; asked of the context current at the first call and
// kept for the rest of the process.
bool stockCompareSupported();
// Usable bytes of one storage block: the driver's limit, at least 128 MiB.
int maxStorageBlockSize();
// Largest motion program the GPU motion buffers hold.
std::uint64_t motionCapacity();

} // namespace velmo
