/*
 * Keeps a voxel grid in GPU buffers and removes material from it with a compute shader, one
 * dispatch per linear cutter move. Building the program comes first, since it also loads the GL
 * entry points; initializing then uploads the cells and the count of those left. A dispatch limits
 * the work to the box of voxels around the move and hands that box to the shader as uniforms. The
 * two read functions copy the count or the cells back to the CPU. All of them share the
 * GpuVoxelStock inside the view, whose buffers and dimensions change together.
 */
#include "view/gpu_voxel_stock.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {

namespace {

// Bounds the samples of one move, which also keeps the steps uniform well inside a GLint.
constexpr std::uint64_t kMaxSteps = 1000000;
// OpenGL guarantees at least this many work groups along a dimension. At 256 voxels a group it
// covers 16776960 voxels, which is kGpuVoxelLimit.
constexpr std::uint64_t kMaxGroups = 65535;

// Errors the host left pending are not ours: clear them before an operation whose own error we read.
void clearPendingErrors()
{
    // The loop is bounded because glGetError may go on reporting an error, for instance when the
    // context is lost.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Voxel index of a coordinate along one axis, limited to the grid, in double so that no
// out-of-range value reaches the conversion.
std::int32_t voxelIndex(double c, double origin, double voxel, std::int32_t size)
{
    // With origin 0, voxel 0.5 and size 10, the coordinate 1.3 gives floor(2.6) = 2, while -3 is
    // limited to 0 and 99 to 9.
    double i = std::floor((c - origin) / voxel);
    i = std::min(i, static_cast<double>(size - 1));
    i = std::max(i, 0.0);
    return static_cast<std::int32_t>(i);
}

// A name that the linker dropped yields -1, and the glUniform calls silently ignore that location.
GLint uniform(GLuint program, const char* name)
{
    return glApi.getUniformLocation(program, name);
}

} // namespace

bool gpuVoxelBuildProgram(ToolpathView& view)
{
    GpuVoxelStock& stock = view.gpuVoxel;
    // The existing program is tested before the flag, so setting disabled stops a new build but
    // not the use of a program already built.
    if (stock.program)
        return true;
    if (stock.disabled)
        return false;
    // Each failure sets the flag, so a driver that cannot build the shader is asked once and not
    // on every later call.
    const auto fail = [&] {
        stock.disabled = true;
        return false;
    };
    if (!loadGlBufferEntries() || !loadGlShaderEntries())
        return fail();
    const GLuint shader = glApi.createShader(GL_COMPUTE_SHADER);
    if (shader == 0)
        return fail();
    const std::string_view text = glsl::cut::voxelOccupancy;
    const GLchar* source = text.data();
    // The length is passed explicitly because a string_view need not end in a zero byte.
    const GLint length = static_cast<GLint>(text.size());
    glApi.shaderSource(shader, 1, &source, &length);
    glApi.compileShader(shader);
    GLint compiled = GL_FALSE;
    glApi.getShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        glApi.deleteShader(shader);
        return fail();
    }
    GlProgram program = GlProgram::create();
    if (!program) {
        glApi.deleteShader(shader);
        return fail();
    }
    glApi.attachShader(program.get(), shader);
    glApi.linkProgram(program.get());
    // The shader stays attached, so GL only marks it here and frees it together with the program.
    // Doing this before the link check covers both outcomes.
    glApi.deleteShader(shader);
    GLint linked = GL_FALSE;
    glApi.getProgramiv(program.get(), GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
        return fail(); // the owner deletes the program
    stock.program = std::move(program);
    return true;
}

bool gpuVoxelInitialize(ToolpathView& view, int nx, int ny, int nz, const std::uint8_t* mask)
{
    GpuVoxelStock& stock = view.gpuVoxel;
    const std::uint64_t count = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny) *
                                static_cast<std::uint64_t>(nz);
    // One 32-bit cell per voxel, all material unless a mask says otherwise.
    std::vector<std::uint32_t> cells(static_cast<std::size_t>(count), 1u);
    std::uint32_t remaining = static_cast<std::uint32_t>(count);
    if (mask != nullptr) {
        remaining = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Any non-zero byte becomes exactly 1, so the sum is the number of cells left: the
            // mask 0, 3, 255 gives cells 0, 1, 1 and a count of 2.
            cells[i] = mask[i] != 0 ? 1u : 0u;
            remaining += cells[i];
        }
    }
    // Fresh buffers, swapped in only once both hold their data: a failed allocation leaves the old
    // grid, its dims and its count as they were.
    GlBuffer occupancy = GlBuffer::create();
    GlBuffer counter = GlBuffer::create();
    if (!occupancy || !counter)
        return false;
    clearPendingErrors();
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, occupancy.get());
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(count * sizeof(std::uint32_t)), cells.data(),
                     GL_DYNAMIC_COPY);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, counter.get());
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, sizeof(remaining), &remaining, GL_DYNAMIC_COPY);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // GL keeps an error until it is read, so this one check covers both uploads above.
    if (glGetError() != GL_NO_ERROR)
        return false;
    stock.occupancy = std::move(occupancy);
    stock.counter = std::move(counter);
    stock.nx = nx;
    stock.ny = ny;
    stock.nz = nz;
    return true;
}

// Finds the box of voxels around the cutter's whole path, clamped to the grid, and the number of
// samples along the path. Region is partly filled when the result is false, so callers use it only
// after true.
bool gpuVoxelRegion(const GpuVoxelStock& stock, const GpuVoxelMove& m, GpuVoxelRegion& region)
{
    const double d[3] = {static_cast<double>(m.end[0]) - m.start[0], static_cast<double>(m.end[1]) - m.start[1],
                         static_cast<double>(m.end[2]) - m.start[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Samples lie at most half a voxel apart: a move of length 10 with voxel 0.5 needs 40. A move
    // without length gives 0, which the dispatch raises to 1.
    const double steps = std::ceil(length / (m.voxel / 2.0));
    if (!std::isfinite(steps) || steps > static_cast<double>(kMaxSteps))
        return false;
    const double r = m.diameter / 2.0;
    const std::int32_t dims[3] = {stock.nx, stock.ny, stock.nz};
    region.voxels = 1;
    for (int axis = 0; axis < 3; ++axis) {
        double below = r;
        double above = r;
        if (axis == 2) {
            // A sphere is centred on the path point and reaches r both ways; the other kinds start
            // at the point and reach cutterLength upwards. At z 5 with diameter 6 and length 20, a
            // sphere spans 2 to 8 and a flat cutter 5 to 25.
            below = m.kind == 2 ? r : 0.0;
            above = m.kind == 2 ? r : static_cast<double>(m.cutterLength);
        }
        const double lo = std::min(m.start[axis], m.end[axis]) - below;
        const double hi = std::max(m.start[axis], m.end[axis]) + above;
        const std::int32_t lower = voxelIndex(lo, m.origin[axis], m.voxel, dims[axis]);
        const std::int32_t upper = voxelIndex(hi, m.origin[axis], m.voxel, dims[axis]);
        region.lower[axis] = lower;
        // Both ends are inclusive, hence the + 1. A move wholly beside the grid clamps to its
        // border and still yields a layer one voxel thick there.
        region.size[axis] = std::max(upper - lower + 1, 1);
        region.voxels *= static_cast<std::uint64_t>(region.size[axis]);
    }
    // Rounds up to whole groups: 256 voxels need 1 group, 300 need 2.
    region.groups = (region.voxels + 255) / 256;
    region.steps = static_cast<std::uint64_t>(steps);
    return region.groups <= kMaxGroups;
}

bool gpuVoxelDispatch(ToolpathView& view, const GpuVoxelMove& m)
{
    GpuVoxelStock& stock = view.gpuVoxel;
    GpuVoxelRegion region;
    // Checked before any GL call, so a refused move leaves the GL state and the grid alone.
    if (!gpuVoxelRegion(stock, m, region))
        return false;
    if (!gpuVoxelBuildProgram(view))
        return false;
    const GLuint program = stock.program.get();
    glApi.useProgram(program);
    glApi.uniform3i(uniform(program, "dims"), stock.nx, stock.ny, stock.nz);
    glApi.uniform3i(uniform(program, "regionMin"), region.lower[0], region.lower[1], region.lower[2]);
    glApi.uniform3i(uniform(program, "regionSize"), region.size[0], region.size[1], region.size[2]);
    glApi.uniform3f(uniform(program, "origin"), m.origin[0], m.origin[1], m.origin[2]);
    glApi.uniform1f(uniform(program, "voxel"), m.voxel);
    glApi.uniform3f(uniform(program, "startPoint"), m.start[0], m.start[1], m.start[2]);
    glApi.uniform3f(uniform(program, "endPoint"), m.end[0], m.end[1], m.end[2]);
    glApi.uniform1i(uniform(program, "cutterKind"), m.kind);
    glApi.uniform1f(uniform(program, "radius"), m.diameter / 2.0f);
    glApi.uniform1f(uniform(program, "cutterLength"), m.cutterLength);
    glApi.uniform1i(uniform(program, "steps"), static_cast<GLint>(std::max<std::uint64_t>(1, region.steps)));
    // Binding points 0 for the cells and 1 for the counter must match the storage blocks in the
    // shader text.
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, stock.occupancy.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, stock.counter.get());
    glApi.dispatchCompute(static_cast<GLuint>(region.groups), 1, 1);
    // Lets the shader of the next dispatch see the cells and the count written by this one.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    // The feature lines are drawn with the fixed-function pipeline, which a program left in use
    // would replace.
    glApi.useProgram(0);
    return true;
}

bool gpuVoxelReadCount(ToolpathView& view, std::uint64_t& remaining)
{
    std::uint32_t value = 0;
    // The dispatch's own barrier covers shader access only; reading through getBufferSubData needs
    // this one.
    glApi.memoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glApi.bindBuffer(GL_COPY_READ_BUFFER, view.gpuVoxel.counter.get());
    glApi.getBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof(value), &value);
    glApi.bindBuffer(GL_COPY_READ_BUFFER, 0);
    remaining = value;
    return true;
}

bool gpuVoxelReadMask(ToolpathView& view, std::uint8_t* mask, std::uint64_t byteCount)
{
    // Here byteCount is also the number of voxels, so 1000 mask bytes need 4000 bytes read from
    // the GPU before they are narrowed.
    std::vector<std::uint32_t> cells(static_cast<std::size_t>(byteCount));
    glApi.memoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glApi.bindBuffer(GL_COPY_READ_BUFFER, view.gpuVoxel.occupancy.get());
    glApi.getBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(byteCount * sizeof(std::uint32_t)),
                           cells.data());
    glApi.bindBuffer(GL_COPY_READ_BUFFER, 0);
    for (std::size_t i = 0; i < cells.size(); ++i)
        mask[i] = cells[i] != 0 ? 1 : 0;
    return true;
}

} // namespace velmo
