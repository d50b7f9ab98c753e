// Entry-point loading and the capability answers. Loaders and the compare answer are decided once
// per process; CTest runs every test in a process of its own, so each starts from an empty table.
#include "gpu/gl/gl_entries.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/gl/gl_limits.h"
#include "testing/gl_fixture.h"

using velmo::glApi;
using velmo::test::HeadlessGl;
namespace vgl = velmo::gl;

namespace {

// These tests work on state shared by the whole process: the glApi table, the hidden names and
// faked integers of the test seam, and the kept compare answer. Each test builds its own
// HeadlessGl rather than having the fixture do it, because some need a stretch with no context
// current. Names are hidden and limits faked before the load or query they are meant to affect,
// since a set that has loaded stays loaded.
class GlEntries : public ::testing::Test {
protected:
    // The reset drops hidden names and faked integers, but it does not undo a loaded set or a
    // compare answer already decided.
    void TearDown() override { vgl::testResetSeam(); }
};

} // namespace

TEST_F(GlEntries, LoadersFailWithoutContextAndRetryOnceOneIsCurrent)
{
    // These calls come before the HeadlessGl below is built. The null check after them also relies
    // on no earlier test of the process having filled the table.
    EXPECT_FALSE(velmo::loadGlBufferEntries());
    EXPECT_FALSE(velmo::loadGlShaderEntries());
    EXPECT_EQ(glApi.genBuffers, nullptr);

    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    EXPECT_TRUE(velmo::loadGlBufferEntries());
    EXPECT_TRUE(velmo::loadGlShaderEntries());
    EXPECT_NE(glApi.bufferSubData, nullptr);
    EXPECT_NE(glApi.memoryBarrier, nullptr);

    // Loaded sets stay loaded without a context; the table is the process's.
    HeadlessGl::releaseCurrent();
    EXPECT_TRUE(velmo::loadGlBufferEntries());
    EXPECT_TRUE(velmo::loadGlShaderEntries());

    // The loaded pointers work in the context.
    ASSERT_TRUE(gl.makeCurrent());
    GLuint buffer = 0;
    // This round trip needs both sets: glGetBufferSubData is required by the shader set. Exact
    // comparison is fine because 1.5 and -2 have exact float forms and the bytes are only copied.
    glApi.genBuffers(1, &buffer);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    const float data[2] = {1.5f, -2.0f};
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, sizeof data, data, GL_STATIC_DRAW);
    float back[2] = {};
    glApi.getBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof back, back);
    EXPECT_EQ(back[0], 1.5f);
    EXPECT_EQ(back[1], -2.0f);
    glApi.deleteBuffers(1, &buffer);
}

TEST_F(GlEntries, MissingBufferSubDataFailsEveryTimeWhileShaderSetLoadsAlone)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    // Hiding comes before the first load; once the set had loaded, a later call would succeed
    // whatever is hidden.
    vgl::testHideEntryPoint("glBufferSubData");
    EXPECT_FALSE(velmo::loadGlBufferEntries());
    // The second call shows that a partly filled table is not taken for a loaded set.
    EXPECT_FALSE(velmo::loadGlBufferEntries());
    EXPECT_NE(glApi.genBuffers, nullptr); // looked up and stored, the set still failed
    EXPECT_TRUE(velmo::loadGlShaderEntries());
    // Once the driver has it, the next call looks the set up again.
    vgl::testResetSeam();
    EXPECT_TRUE(velmo::loadGlBufferEntries());
}

TEST_F(GlEntries, MissingUseProgramOnlyFailsTheShaderSet)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    vgl::testHideEntryPoint("glUseProgram");
    EXPECT_TRUE(velmo::loadGlBufferEntries());
    // Checked before the shader load, so it covers what the buffer load alone leaves in the table.
    EXPECT_EQ(glApi.useProgram, nullptr);
    EXPECT_FALSE(velmo::loadGlShaderEntries());
}

TEST_F(GlEntries, EveryShaderEntryPointIsRequired)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    // One process can try all four names because every load in the loop fails and is looked up
    // anew. A single success would stick and make the later names pass unnoticed.
    for (const char* name : {"glGetBufferSubData", "glUniform4i", "glMemoryBarrier", "glDispatchCompute"}) {
        vgl::testHideEntryPoint(name);
        EXPECT_FALSE(velmo::loadGlShaderEntries()) << name;
        vgl::testResetSeam();
    }
    EXPECT_TRUE(velmo::loadGlShaderEntries());
}

TEST_F(GlEntries, QueryAndFenceSetsLoadWhenAContextIsCurrent)
{
    // These loaders are called for their effect on the table, so the test reads the pointers
    // instead of an answer.
    velmo::loadGlQueryEntries();
    velmo::loadGlFenceEntries();
    EXPECT_EQ(glApi.beginQuery, nullptr);
    EXPECT_EQ(glApi.fenceSync, nullptr);

    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    // One missing name leaves its own pointer null and does not keep the rest of the query set
    // from being stored.
    vgl::testHideEntryPoint("glGetQueryObjectui64v");
    velmo::loadGlQueryEntries();
    velmo::loadGlFenceEntries();
    EXPECT_NE(glApi.genQueries, nullptr);
    EXPECT_NE(glApi.beginQuery, nullptr);
    EXPECT_EQ(glApi.getQueryObjectui64v, nullptr); // users test what they call
    EXPECT_NE(glApi.fenceSync, nullptr);
    EXPECT_NE(glApi.clientWaitSync, nullptr);
    EXPECT_NE(glApi.deleteSync, nullptr);

    GLsync sync = glApi.fenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    ASSERT_NE(sync, nullptr);
    // The flush bit gets the fence submitted, so the wait of up to one second (in nanoseconds) can
    // end. A timeout would also pass; just a failed wait is refused.
    EXPECT_NE(glApi.clientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000), GLenum(GL_WAIT_FAILED));
    glApi.deleteSync(sync);
}

TEST_F(GlEntries, StockCompareIsSupportedOnTheSoftwareRasteriser)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    EXPECT_TRUE(velmo::stockCompareSupported());
    // The capability check must not leave a GL error behind for its caller to trip over.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlEntries, CompareAskedWithoutContextIsNotKept)
{
    // The false answer given without a context must not be stored, or the second question below
    // would get it back.
    EXPECT_FALSE(velmo::stockCompareSupported());
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    EXPECT_TRUE(velmo::stockCompareSupported());
}

TEST_F(GlEntries, SmallStorageLimitsDecideCompareForTheProcess)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    // Nine storage blocks are one short of the ten needed, while sixteen bindings are plenty, so
    // the block count decides.
    vgl::testFakeInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, 9);
    vgl::testFakeInteger(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, 16);
    EXPECT_FALSE(velmo::stockCompareSupported());
    vgl::testResetSeam();
    HeadlessGl other(8, 8);
    ASSERT_TRUE(other.valid());
    // The fakes are gone and the context is new, yet the first answer stands: it was kept for the
    // process.
    EXPECT_FALSE(velmo::stockCompareSupported());
}

TEST_F(GlEntries, TooFewBindingsAloneRefuseCompare)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    vgl::testFakeInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, 10);
    vgl::testFakeInteger(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, 9);
    EXPECT_FALSE(velmo::stockCompareSupported());
}

TEST_F(GlEntries, ExactlyTenOfEachAllowCompare)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    vgl::testFakeInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, 10);
    vgl::testFakeInteger(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, 10);
    EXPECT_TRUE(velmo::stockCompareSupported());
}

TEST_F(GlEntries, StorageBlockSizeAndMotionCapacity)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    // Stays 0 if the driver does not know the limit, and the expected value is then the 128 MiB
    // floor.
    GLint real = 0;
    glGetIntegerv(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &real);
    EXPECT_EQ(velmo::maxStorageBlockSize(), std::max(real, 134217728));

    struct Case {
        GLint reported;
        int blockSize;
        std::uint64_t capacity;
    };
    // capacity = min(2 * (S >> 6), S / 48 + 2097152, 16777216)
    const Case cases[] = {
        {1000, 134217728, 4194304},         // below the 128 MiB floor
        {-5, 134217728, 4194304},           // negative
        {134217728, 134217728, 4194304},    // 2 * 2097152 beats 2796202 + 2097152
        {268435456, 268435456, 7689557},    // 5592405 + 2097152 beats 8388608
        {1073741824, 1073741824, 16777216}, // the cap
        {2147483647, 2147483647, 16777216},
    };
    // Block size and capacity follow the fake on every pass, so unlike the compare answer they are
    // not kept. For 1073741824 the terms are 33554432 and 24466773, both above the cap of
    // 16777216.
    for (const Case& c : cases) {
        vgl::testFakeInteger(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, c.reported);
        EXPECT_EQ(velmo::maxStorageBlockSize(), c.blockSize) << c.reported;
        EXPECT_EQ(velmo::motionCapacity(), c.capacity) << c.reported;
    }
}

TEST_F(GlEntries, EveryNameTheTableRequiresFailsItsSetAndNoOtherName)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    const auto entries = velmo::glEntryPoints();
    // Counts the table's members by treating the struct as nothing but function pointers, so a
    // pointer added without an entry in the list is caught here.
    ASSERT_EQ(entries.size(), sizeof(velmo::GlEntryTable) / sizeof(void (*)()));
    struct Set {
        unsigned bit;
        bool (*load)();
    };
    // Failed loads are retried, so one process can hide each name in turn; the sets only load for
    // good after the last hide.
    for (const Set set : {Set{velmo::glBufferSet, velmo::loadGlBufferEntries},
                          Set{velmo::glShaderSet, velmo::loadGlShaderEntries}}) {
        for (const velmo::GlEntryPoint& e : entries) {
            if (!(e.required & set.bit))
                continue;
            // Hiding a name can fail a set only if that set looks the name up, so this is checked
            // first.
            EXPECT_NE(e.sets & set.bit, 0u) << e.name << " is required by a set that does not look it up";
            vgl::testHideEntryPoint(e.name);
            EXPECT_FALSE(set.load()) << e.name;
            vgl::testResetSeam();
        }
    }
    // Names no locked set requires: hidden all at once, both sets still load.
    for (const velmo::GlEntryPoint& e : entries)
        if (!(e.required & (velmo::glBufferSet | velmo::glShaderSet)))
            vgl::testHideEntryPoint(e.name);
    EXPECT_TRUE(velmo::loadGlBufferEntries());
    EXPECT_TRUE(velmo::loadGlShaderEntries());
    // Still null: these names were hidden above, and neither the query nor the fence loader has
    // been called.
    EXPECT_EQ(glApi.genQueries, nullptr);
    EXPECT_EQ(glApi.fenceSync, nullptr);
}

TEST_F(GlEntries, TableNamesAreUniqueGlNamesInEveryLoadedSet)
{
    std::vector<std::string> names;
    for (const velmo::GlEntryPoint& e : velmo::glEntryPoints()) {
        EXPECT_EQ(std::string(e.name).rfind("gl", 0), 0u) << e.name;
        EXPECT_NE(e.sets, 0u) << e.name << " is looked up by no set";
        // Every set that requires a name must also be among the sets that look it up.
        EXPECT_EQ(e.required & ~e.sets, 0u) << e.name;
        names.emplace_back(e.name);
    }
    // Sorting brings equal names side by side, which is all adjacent_find can detect.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}
