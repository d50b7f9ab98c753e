// C entry points of the GPU voxel stock: guard, argument checks, then the voxel stock code under the
// view's lock.
#include <cmath>
#include <mutex>

#include "gpu/gl/gl_entries.h"
#include "platform/c_guard.h"
#include "view/gpu_voxel_stock.h"

namespace {

// Reads exactly three floats. One NaN or infinite component refuses the whole point, so the grid
// index arithmetic further down works on finite coordinates.
bool finite3(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Each dimension must be at least 1, and the product may equal kGpuVoxelLimit but not pass it: 255
// x 256 x 256 gives 16711680 and fits, 256 x 256 x 256 gives 16777216 and is refused.
bool sizesFit(int nx, int ny, int nz)
{
    if (nx <= 0 || ny <= 0 || nz <= 0)
        return false;
    const std::uint64_t count = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny) *
                                static_cast<std::uint64_t>(nz);
    return count <= velmo::kGpuVoxelLimit;
}

// Shared tail of both initialize entry points, which have already checked the view, the sizes and
// the mask. The program is built first because that step also loads the buffer entry points that
// gpuVoxelInitialize calls.
int initialize(ToolpathView* view, int nx, int ny, int nz, const std::uint8_t* mask)
{
    if (!velmo::glContextCurrent())
        return 0;
    return velmo::cGuard(0, [&] {
        std::lock_guard lock(view->viewMutex);
        if (!velmo::gpuVoxelBuildProgram(*view))
            return 0;
        return velmo::gpuVoxelInitialize(*view, nx, ny, nz, mask) ? 1 : 0;
    });
}

} // namespace

extern "C" {

// Answers by really building the program, so the first call pays for the compile and a failed
// build leaves the stock disabled. Later calls return early on the existing program or the flag.
VELMO_API int tp_gpu_stock_supported(ToolpathView* view)
{
    if (view == nullptr || !velmo::glContextCurrent())
        return 0;
    return velmo::cGuard(0, [&] {
        std::lock_guard lock(view->viewMutex);
        return velmo::gpuVoxelBuildProgram(*view) ? 1 : 0;
    });
}

VELMO_API void tp_gpu_stock_disable(ToolpathView* view)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard lock(view->viewMutex);
        // Only the flag changes here; the buffers and a program that is already built stay as they
        // are.
        view->gpuVoxel.disabled = true;
    });
}

VELMO_API int tp_gpu_stock_initialize(ToolpathView* view, int nx, int ny, int nz)
{
    if (view == nullptr || !sizesFit(nx, ny, nz))
        return 0;
    return initialize(view, nx, ny, nz, nullptr);
}

VELMO_API int tp_gpu_stock_initialize_mask(ToolpathView* view, int nx, int ny, int nz, const uint8_t* mask,
                                           uint64_t byteCount)
{
    if (view == nullptr || mask == nullptr || !sizesFit(nx, ny, nz))
        return 0;
    // The mask holds one byte per voxel, so a 10 x 20 x 30 grid needs exactly 6000 bytes. Any
    // other length is refused before the mask is read.
    if (byteCount !=
        static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny) * static_cast<std::uint64_t>(nz))
        return 0;
    return initialize(view, nx, ny, nz, mask);
}

VELMO_API int tp_gpu_stock_dispatch(ToolpathView* view, const float* origin, float voxel, const float* start,
                                    const float* end, int cutterKind, float diameter, float cutterLength)
{
    if (view == nullptr || origin == nullptr || start == nullptr || end == nullptr)
        return 0;
    // The voxel size later divides coordinates, so it must be above zero. A cutter length of 0 is
    // accepted.
    if (!std::isfinite(voxel) || voxel <= 0.0f || !std::isfinite(diameter) || diameter <= 0.0f ||
        !std::isfinite(cutterLength) || cutterLength < 0.0f || cutterKind < 0 || cutterKind > 2)
        return 0;
    if (!finite3(origin) || !finite3(start) || !finite3(end))
        return 0;
    if (!velmo::glContextCurrent())
        return 0;
    velmo::GpuVoxelMove move{{origin[0], origin[1], origin[2]},
                             voxel,
                             {start[0], start[1], start[2]},
                             {end[0], end[1], end[2]},
                             cutterKind,
                             diameter,
                             cutterLength};
    return velmo::cGuard(0, [&] {
        std::lock_guard lock(view->viewMutex);
        // The occupancy buffer exists only after a successful initialize; until then the grid has
        // no dimensions to cut.
        if (!view->gpuVoxel.occupancy)
            return 0;
        return velmo::gpuVoxelDispatch(*view, move) ? 1 : 0;
    });
}

VELMO_API int tp_gpu_stock_read_count(ToolpathView* view, uint64_t* remaining)
{
    if (view == nullptr || remaining == nullptr || !velmo::glContextCurrent())
        return 0;
    return velmo::cGuard(0, [&] {
        std::lock_guard lock(view->viewMutex);
        if (!view->gpuVoxel.counter || !velmo::loadGlShaderEntries())
            return 0;
        // Read into a local first, so the host's variable stays untouched when the call returns 0.
        std::uint64_t value = 0;
        if (!velmo::gpuVoxelReadCount(*view, value))
            return 0;
        *remaining = value;
        return 1;
    });
}

VELMO_API int tp_gpu_stock_read_mask(ToolpathView* view, uint8_t* mask, uint64_t byteCount)
{
    if (view == nullptr || mask == nullptr || !velmo::glContextCurrent())
        return 0;
    return velmo::cGuard(0, [&] {
        std::lock_guard lock(view->viewMutex);
        const GpuVoxelStock& stock = view->gpuVoxel;
        if (!stock.occupancy || !velmo::loadGlShaderEntries())
            return 0;
        // Computed under the lock, so the size belongs to the same grid as the buffer that is read
        // next.
        const std::uint64_t count = static_cast<std::uint64_t>(stock.nx) * static_cast<std::uint64_t>(stock.ny) *
                                    static_cast<std::uint64_t>(stock.nz);
        if (byteCount != count)
            return 0;
        return velmo::gpuVoxelReadMask(*view, mask, byteCount) ? 1 : 0;
    });
}

// Cuts one move and reads the count back. Each of the two calls takes the lock for itself, so a
// change made between them can show in the count. A result of 0 means either a failed call or a
// grid with nothing left; calling dispatch and read_count separately tells the two apart.
VELMO_API uint64_t tp_gpu_stock_remove(ToolpathView* view, const float* origin, float voxel, const float* start,
                                       const float* end, int cutterKind, float diameter, float cutterLength)
{
    if (tp_gpu_stock_dispatch(view, origin, voxel, start, end, cutterKind, diameter, cutterLength) == 0)
        return 0;
    std::uint64_t remaining = 0;
    return tp_gpu_stock_read_count(view, &remaining) != 0 ? remaining : 0;
}

} // extern "C"
