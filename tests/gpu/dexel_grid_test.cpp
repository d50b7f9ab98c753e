// The dexel stock's life, its box grid and the read-backs, against hand-computed grids.
#include <cmath>
#include <cstring>

#include "gpu/gl/gl_entries.h"
#include "gpu/dexel/dexel_stock.h"
#include "dexel_test_support.h"
#include "platform/gl/gl_platform.h"

using namespace velmo::test;

namespace {

// A plain TEST, so the first create runs before this test has made any context. The third create
// succeeds after two refusals: a failed create must not be remembered.
TEST(DexelCreate, NeedsAContextAndTheBufferEntryPoints)
{
    EXPECT_EQ(tp_dexel_create(), nullptr);
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    velmo::gl::testHideEntryPoint("glBufferSubData");
    EXPECT_EQ(tp_dexel_create(), nullptr);
    velmo::gl::testResetSeam();
    DexelStock* stock = tp_dexel_create();
    ASSERT_NE(stock, nullptr) << tp_dexel_error();
    // Before any initialise the stock has no columns, yet both compute programs already exist.
    EXPECT_EQ(stock->grid.nx, 0);
    EXPECT_EQ(stock->traceValid, 1);
    EXPECT_TRUE(stock->fillProgram);
    EXPECT_TRUE(stock->traceProgram);
    // Destroyed while gl is still alive, because the GL objects can only be deleted in the context
    // that made them.
    tp_dexel_destroy(stock);
    tp_dexel_destroy(nullptr);
}

TEST_F(DexelTest, InitialiseGivesOneSpanPerColumnAndUncutRecords)
{
    ASSERT_TRUE(initialize(0, 0, -5, 100, 50, 15, 1));
    EXPECT_EQ(stock->grid.nx, 100);
    EXPECT_EQ(stock->grid.ny, 50);
    // Each column takes 16 floats in spans, so column i starts at i * 16, and its first two floats
    // are the bottom and top of its first span.
    GridCopy g = readGrid(stock);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.status, 0);
    for (std::size_t i = 0; i < g.counts.size(); ++i) {
        ASSERT_EQ(g.counts[i], 1u) << i;
        ASSERT_EQ(g.spans[i * 16], -5.0f);
        ASSERT_EQ(g.spans[i * 16 + 1], 15.0f);
    }
    // 100 x 50 columns of pitch 1 make 5000 records. The fill of 0 differs from the expected -1,
    // so a read that wrote nothing would fail.
    std::vector<std::int32_t> records(5000, 0);
    ASSERT_EQ(tp_dexel_read_top_records(stock, records.data(), records.size()), 1);
    for (std::int32_t r : records)
        ASSERT_EQ(r, -1);
    EXPECT_EQ(softFaults(stock), 0u);
    float fault[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(tp_dexel_surface_fault(stock, fault), 1);
    for (float f : fault)
        EXPECT_EQ(f, 0.0f);
    // Four floats per column: the first is the top of the stock and the last its bottom, while an
    // uncut column holds 1e30 and -1e30 between them.
    std::vector<float> tops(5000 * 4);
    ASSERT_EQ(tp_dexel_read_column_tops(stock, tops.data(), 5000), 1);
    EXPECT_EQ(tops[0], 15.0f);
    EXPECT_EQ(tops[1], 1e30f);
    EXPECT_EQ(tops[2], -1e30f);
    EXPECT_EQ(tops[3], -5.0f);
}

TEST_F(DexelTest, InitialiseSizesAndRejections)
{
    // Sizes round up: 10 / 3 gives 4 columns, the last 1 wide, and 20 / 3 gives 7 rows, the last 2
    // deep.
    ASSERT_TRUE(initialize(0, 0, 0, 10, 20, 5, 3)); // a narrower last column and row
    EXPECT_EQ(stock->grid.nx, 4);
    EXPECT_EQ(stock->grid.ny, 7);
    const GridCopy before = readGrid(stock);
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        float min[3];
        float max[3];
        float pitch;
    } cases[] = {
        {"flat box", {0, 0, 1}, {10, 10, 1}, 1},
        {"min above max", {0, 5, 0}, {10, 4, 1}, 1},
        {"zero pitch", {0, 0, 0}, {10, 10, 1}, 0},
        {"negative pitch", {0, 0, 0}, {10, 10, 1}, -1},
        {"NaN pitch", {0, 0, 0}, {10, 10, 1}, nan},
        {"infinite corner", {0, 0, 0}, {INFINITY, 10, 1}, 1},
        {"2400000 columns", {0, 0, 0}, {100, 60, 1}, 0.05f},
    };
    // A refused box must leave the earlier 4 x 7 grid in place, contents included. The last case
    // asks for 2000 x 1200 columns.
    for (const Case& c : cases) {
        EXPECT_EQ(tp_dexel_initialize(stock, c.min, c.max, c.pitch), 0) << c.name;
        const GridCopy after = readGrid(stock);
        ASSERT_TRUE(after.ok) << c.name;
        EXPECT_TRUE(sameColumns(after, before.spans, before.counts)) << c.name;
    }
    const float box[3] = {0, 0, 0};
    EXPECT_EQ(tp_dexel_initialize(nullptr, box, box, 1), 0);
    EXPECT_EQ(tp_dexel_initialize(stock, nullptr, box, 1), 0);
    EXPECT_EQ(stock->grid.nx, 4);
}

TEST_F(DexelTest, TwoMillionColumnsFit)
{
    // 0.05f lies slightly above 0.05, so 100 / 0.05f falls just short of 2000 and rounds up to it;
    // with 1000 rows that makes exactly 2000000.
    ASSERT_TRUE(initialize(0, 0, 0, 100, 50, 1, 0.05f));
    EXPECT_EQ(static_cast<long>(stock->grid.nx) * stock->grid.ny, 2000000L);
    std::int32_t status = -1;
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 0);
}

TEST_F(DexelTest, EverythingNeedsAGridFirst)
{
    const float a[3] = {0, 0, 0};
    const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::int32_t status = 0;
    float tops[4];
    EXPECT_EQ(tp_dexel_cut(stock, a, a, 0, 1, 1), 0);
    EXPECT_EQ(tp_dexel_initialize_mesh(stock, tri, 1), 0);
    // Null buffers with a count of 0 are a valid status-only read once a grid exists, so here only
    // the missing grid can refuse it.
    EXPECT_EQ(tp_dexel_read(stock, nullptr, nullptr, 0, &status), 0);
    EXPECT_EQ(tp_dexel_status(stock, &status), 0);
    EXPECT_EQ(tp_dexel_read_column_tops(stock, tops, 0), 0);
    EXPECT_EQ(tp_dexel_checkpoint(stock), nullptr);
}

TEST_F(DexelTest, ReadNeedsBothBuffersAndTheExactCellCount)
{
    ASSERT_TRUE(initialize(0, 0, 0, 4, 3, 1, 1));
    std::vector<float> spans(12 * 16);
    std::vector<std::uint32_t> counts(12);
    std::int32_t status = -1;
    // The buffers come as a pair or not at all, and the count must equal the 4 x 3 = 12 cells.
    EXPECT_EQ(tp_dexel_read(stock, spans.data(), nullptr, 12, &status), 0);
    EXPECT_EQ(tp_dexel_read(stock, nullptr, counts.data(), 12, &status), 0);
    EXPECT_EQ(tp_dexel_read(stock, spans.data(), counts.data(), 11, &status), 0);
    EXPECT_EQ(tp_dexel_read(stock, spans.data(), counts.data(), 12, nullptr), 0);
    // None of the refused reads touched the caller's status.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(tp_dexel_read(stock, nullptr, nullptr, 0, &status), 1);
    EXPECT_EQ(status, 0);
    std::vector<std::int32_t> records(12);
    EXPECT_EQ(tp_dexel_read_top_records(stock, records.data(), 11), 0);
    EXPECT_EQ(tp_dexel_read_side(stock, 0, spans.data(), counts.data(), 12), 0); // no side grids
}

TEST_F(DexelTest, HostFaultShowsInTheStatusWord)
{
    ASSERT_TRUE(initialize(0, 0, 0, 4, 3, 1, 1));
    // Set by hand to stand for a fault found on the host side; it reads back as 8 in the status
    // word.
    stock->hostFault = 1;
    std::int32_t status = 0;
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 8);
    EXPECT_EQ(tp_dexel_checkpoint(stock), nullptr);
    // A new initialise clears the fault, while until then the stock gives no checkpoint.
    ASSERT_TRUE(initialize(0, 0, 0, 4, 3, 1, 1));
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 0);
}

// An initialise whose GPU work fails leaves no grid rather than columns nobody filled.
TEST_F(DexelTest, FailedInitialiseLeavesNoGrid)
{
    // A working grid comes first, so the failed initialise has something to lose.
    ASSERT_TRUE(initialize(0, 0, 0, 4, 3, 1, 1));
    // release() hands over the name without deleting the program, so the real one can be put back
    // below.
    const GLuint fill = stock->fillProgram.release();
    stock->fillProgram = velmo::GlProgram(0xFFFFFF); // no such program: the dispatch raises a GL error
    EXPECT_FALSE(initialize(0, 0, 0, 8, 3, 1, 1));
    stock->fillProgram.release();
    stock->fillProgram = velmo::GlProgram(fill);
    // Unlike refused arguments, which keep the old grid, a failure during the GPU work drops it.
    EXPECT_EQ(stock->grid.nx, 0);
    const float a[3] = {1, 1, 0};
    std::int32_t status = 0;
    EXPECT_EQ(tp_dexel_cut(stock, a, a, 0, 1, 1), 0);
    EXPECT_EQ(tp_dexel_read(stock, nullptr, nullptr, 0, &status), 0);
    EXPECT_EQ(tp_dexel_checkpoint(stock), nullptr);
    // The stock itself survives the failure: with its program back, the same box gives 8 x 3 = 24
    // columns.
    ASSERT_TRUE(initialize(0, 0, 0, 8, 3, 1, 1));
    EXPECT_EQ(readGrid(stock).counts.size(), 24u);
}

// An error the host left pending is not the call's own.
TEST_F(DexelTest, PendingHostErrorDoesNotFailASoundCall)
{
    // An invalid enum makes GL record an error that stays until glGetError reads it. It is raised
    // anew before each call under test, since the call before may have consumed it.
    glEnable(0xFFFF);
    ASSERT_TRUE(initialize(0, 0, 0, 4, 3, 1, 1));
    const float a[3] = {1, 1, 0.5f};
    glEnable(0xFFFF);
    EXPECT_EQ(tp_dexel_cut(stock, a, a, 0, 1, 1), 1);
    glEnable(0xFFFF);
    std::int32_t status = -1;
    EXPECT_EQ(tp_dexel_status(stock, &status), 1);
    glEnable(0xFFFF);
    DexelCheckpoint* checkpoint = tp_dexel_checkpoint(stock);
    EXPECT_NE(checkpoint, nullptr);
    glEnable(0xFFFF);
    EXPECT_EQ(tp_dexel_restore(stock, checkpoint), 1);
    tp_dexel_checkpoint_destroy(checkpoint);
    // The calls also leave no error behind, neither the planted one nor one of their own.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A stock's GL names mean something else in another context: destroying it there leaves them be.
TEST_F(DexelTest, DestroyDeletesOnlyInTheCreatingContext)
{
    ASSERT_TRUE(initialize(0, 0, 0, 4, 3, 1, 1));
    // Kept because the stock is gone by the time the buffer is checked.
    const GLuint spans = stock->spanBuffer.get();
    {
        HeadlessGl other(8, 8);
        ASSERT_TRUE(other.valid());
        // Contexts that share nothing number their buffers separately, so these names are likely
        // to coincide with the stock's own.
        GLuint theirs[16] = {};
        velmo::glApi.genBuffers(16, theirs);
        // glGenBuffers only reserves names; a buffer exists, and glIsBuffer reports it, once it
        // has been bound.
        for (GLuint b : theirs)
            velmo::glApi.bindBuffer(GL_ARRAY_BUFFER, b);
        velmo::glApi.bindBuffer(GL_ARRAY_BUFFER, 0);
        tp_dexel_destroy(stock);
        // The fixture holds this pointer too, and it is no longer valid.
        stock = nullptr;
        auto isBuffer = velmo::gl::lookup<PFNGLISBUFFERPROC>("glIsBuffer");
        for (GLuint b : theirs)
            EXPECT_TRUE(isBuffer(b)) << b;
        // Has to run before the switch back, while the context that owns these names is current.
        velmo::glApi.deleteBuffers(16, theirs);
        ASSERT_TRUE(gl->makeCurrent());
        EXPECT_TRUE(isBuffer(spans)); // left to its context
    }
    // Made current again because the other context has been torn down at the end of the block.
    ASSERT_TRUE(gl->makeCurrent());
    DexelStock* second = tp_dexel_create();
    ASSERT_NE(second, nullptr);
    HeadlessGl::releaseCurrent();
    tp_dexel_destroy(second); // no context: memory only
    // Gives the fixture its context back for whatever runs after the test body.
    ASSERT_TRUE(gl->makeCurrent());
}

} // namespace
