// The program builder on the software rasteriser: source preparation, probe variants, the dump
// files, failure texts, warm-up and the per-thread error text.
#include "gpu/programs/shader_manager.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gpu/dexel/dexel_error.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "gpu/programs/shader_texts.h"
#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace fs = std::filesystem;
using velmo::test::HeadlessGl;

namespace {

// A context with the entry points loaded and none of the shader variables set.
class ShaderTest : public velmo::test::GlTest {
protected:
    // Environment variables belong to the whole process, and tests here set them without clearing
    // them afterwards, so each test starts by removing what an earlier one left. A failed ASSERT
    // in this method makes googletest skip the test body but still run TearDown.
    void SetUp() override
    {
        for (const char* name : {"VELMO_SHADER_SALT", "VELMO_SHADER_PRAGMA", "VELMO_SHADER_DUMP"})
            unsetenv(name);
        GlTest::SetUp();
        ASSERT_TRUE(velmo::loadGlBufferEntries());
        ASSERT_TRUE(velmo::loadGlShaderEntries());
    }
    void TearDown() override
    {
        // Drops faked limits and hidden entry points, which would otherwise carry over into the
        // next test.
        velmo::gl::testResetSeam();
        // The path stays empty unless dumpInto ran, so tests without a dump delete nothing.
        if (!dumpDir.empty())
            fs::remove_all(dumpDir);
        GlTest::TearDown();
    }
    // A fresh dump directory named in VELMO_SHADER_DUMP.
    void dumpInto()
    {
        // The process id keeps test processes running side by side apart. Within one process the
        // name repeats, hence the removal before the directory is created.
        dumpDir = fs::temp_directory_path() / ("velmo_dump_" + std::to_string(getpid()));
        fs::remove_all(dumpDir);
        fs::create_directories(dumpDir);
        setenv("VELMO_SHADER_DUMP", dumpDir.c_str(), 1);
    }
    // Binary mode keeps the bytes as written, for exact comparison. A missing file yields an empty
    // string, so comparing with a non-empty text also proves that the file exists.
    std::string read(const std::string& name) const
    {
        std::ifstream in(dumpDir / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // getline drops the newline and adds no empty entry after a final one: "a\nb\n" gives two
    // lines. A missing times.txt gives none.
    std::vector<std::string> timesLines() const
    {
        std::istringstream in(read("times.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    fs::path dumpDir;
};

// FNV-1a 64 from the dump's seed, written out again so the test does not share the library's code.
std::uint64_t referenceHash(const std::string& text)
{
    // This seed is not the usual FNV-1a offset basis, so a stock implementation would give other
    // values.
    std::uint64_t h = 0x14650FB0739D0383ull;
    // The unsigned type matters: a signed char above 0x7F would be sign-extended and flip the
    // upper 56 bits in the XOR. The multiplication wraps modulo 2^64.
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// Zero-padded to a fixed 16 digits, so 255 becomes "00000000000000ff"; the 17th byte holds the
// terminator. Dump file names and the first field of a times.txt line both use this form.
std::string hex16(std::uint64_t v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

const char* const computeText = "#version 430\nlayout(local_size_x = 1) in;\nvoid main(){}\n";
const char* const vertexText = "#version 430 compatibility\nvoid main(){gl_Position=ftransform();}\n";
const char* const fragmentText = "#version 430 compatibility\nout vec4 c;\nvoid main(){c=vec4(1.0);}\n";

} // namespace

TEST(PrepareShaderSource, InsertsPragmaLinesAndSaltAfterTheFirstLine)
{
    struct Case {
        const char* pragma; // null: unset
        const char* salt;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"A;B", "7", "L1\nL2", "L1\nA\nB\n// salt 7\nL2"},
        {nullptr, "7", "L1\nL2\n", "L1\n// salt 7\nL2\n"},
        {nullptr, "x", "#version 430", "#version 430// salt x\n"}, // one line, no newline: at the end
        {"#define Q 1", nullptr, "L1\nL2", "L1\n#define Q 1\nL2"},
        {"", "", "L1\nL2", "L1\nL2"}, // empty counts as unset
        {nullptr, nullptr, "L1\nL2", "L1\nL2"},
    };
    // Both variables are set or removed for every case, so no case depends on the one before, and
    // the last leaves both unset.
    for (const Case& c : cases) {
        c.pragma ? setenv("VELMO_SHADER_PRAGMA", c.pragma, 1) : unsetenv("VELMO_SHADER_PRAGMA");
        c.salt ? setenv("VELMO_SHADER_SALT", c.salt, 1) : unsetenv("VELMO_SHADER_SALT");
        EXPECT_EQ(velmo::prepareShaderSource(c.text), c.expected) << c.text;
    }
}

TEST(BuildProbeText, KeepsTheTraceDeclarationsAndDropsItsMain)
{
    const std::string probe = velmo::buildProbeText("void main(){}\n");
    const std::string head = "#version 430 compatibility\n#define DEXEL_PROBE\n#define DEXEL_CERTIFIED_PROBE\n";
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    ASSERT_EQ(probe.rfind(head, 0), 0u);
    const std::string& trace = velmo::traceText;
    // Takes the trace text from just after its version line up to its main. With the newline at 12
    // and main at 100, this is 87 characters from 13.
    const std::string kept = trace.substr(trace.find('\n') + 1,
                                          trace.find("void main(){if(error") - trace.find('\n') - 1);
    EXPECT_EQ(probe, head + kept + "void main(){}\n");
    EXPECT_EQ(probe.find("void main(){if(error"), std::string::npos);
    // Searching from 1 skips the directive at position 0, so a second one would be found. GLSL
    // accepts #version only ahead of everything else.
    EXPECT_EQ(probe.find("#version", 1), std::string::npos);
}

TEST_F(ShaderTest, EveryComposedProgramCompilesAndLinks)
{
    using velmo::glsl::trace::stockBoxVertex;
    const std::string trace = velmo::addStockCompareDefine(velmo::traceText);
    const std::string stockBox(stockBoxVertex);
    const std::string retrace(velmo::glsl::trace::retraceVertex);
    const std::string surfaceProbe = velmo::buildProbeText(velmo::glsl::surface::probeMain);
    const std::string targetVertex(velmo::glsl::compare::targetVertex);
    const std::string targetFragment = velmo::buildProbeText(velmo::glsl::compare::targetFragment);
    struct Case {
        const char* name;
        // The reference and the pointer below refer to strings that outlive the table; nothing is
        // copied. A null fragment marks a compute program.
        const std::string& main;
        GLenum kind;
        const std::string* fragment;
    };
    const Case cases[] = {
        {"trace draw", stockBox, GL_VERTEX_SHADER, &trace},
        {"trace without compare", stockBox, GL_VERTEX_SHADER, &velmo::traceText},
        {"retrace", retrace, GL_VERTEX_SHADER, &trace},
        {"surface probe", surfaceProbe, GL_COMPUTE_SHADER, nullptr},
        {"target compare", targetVertex, GL_VERTEX_SHADER, &targetFragment},
        {"cache write", stockBox, GL_VERTEX_SHADER, &velmo::cacheWriteText},
        {"cache replay", stockBox, GL_VERTEX_SHADER, &velmo::cacheReplayText},
        {"column draw", velmo::columnVertexText, GL_VERTEX_SHADER, &velmo::columnFragmentText},
        {"column compare draw", velmo::columnVertexText, GL_VERTEX_SHADER, &velmo::columnCompareFragmentText},
        {"immediate cut", velmo::dexelCutText, GL_COMPUTE_SHADER, nullptr},
        {"profile cut", velmo::profileCutText, GL_COMPUTE_SHADER, nullptr},
        {"record cut", velmo::recordCutText, GL_COMPUTE_SHADER, nullptr},
        {"side cut", velmo::sideCutText, GL_COMPUTE_SHADER, nullptr},
    };
    for (const Case& c : cases) {
        const GLuint program = velmo::compileShaderProgram(c.main.c_str(), c.kind,
                                                           c.fragment ? c.fragment->c_str() : nullptr);
        // A non-fatal check, so one broken program does not hide the results of the others. On
        // failure the name is 0, which glDeleteProgram ignores.
        EXPECT_NE(program, 0u) << c.name << ": " << velmo::dexelLastError();
        velmo::glApi.deleteProgram(program);
    }
    // Shows that the define really went in, on a line of its own. Without it the first two cases
    // would build the same text.
    EXPECT_NE(trace.find("\n#define STOCK_COMPARE\n"), std::string::npos);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShaderTest, ProbeVariantsLackTheRecordTextButKeepTheDeclarations)
{
    struct Case {
        const char* main;
        bool compiles;
    };
    // The first main uses declarations that must survive. Each of the others uses a single name
    // that must be gone, so its failure can't be put down to another missing name.
    const Case cases[] = {
        {"layout(local_size_x=1) in;\nvoid main(){Motion "
         "m=motionAt(0);if(m.a.x>0.0&&certificateEnabled>0)bad=true;}\n",
         true},
        {"layout(local_size_x=1) in;\nvoid main(){float f=encodeRecord(1);}\n", false},
        {"layout(local_size_x=1) in;\nvoid main(){int n=colorRunCount;}\n", false},
        {"layout(local_size_x=1) in;\nvoid main(){vec4 v=cachedSurface[0];}\n", false},
    };
    for (const Case& c : cases) {
        const std::string text = velmo::buildProbeText(c.main);
        const GLuint program = velmo::compileShaderProgram(text.c_str(), GL_COMPUTE_SHADER, nullptr);
        EXPECT_EQ(program != 0, c.compiles) << c.main << velmo::dexelLastError();
        if (program)
            velmo::glApi.deleteProgram(program);
    }
}

TEST_F(ShaderTest, StockCompareDefineGoesAfterTheVersionLine)
{
    // The define is added only where the context supports the comparison, so the expectations
    // below need this to hold.
    ASSERT_TRUE(velmo::stockCompareSupported());
    EXPECT_EQ(velmo::addStockCompareDefine("#version 430\nX"), "#version 430\n#define STOCK_COMPARE\nX");
    EXPECT_EQ(velmo::addStockCompareDefine("#version 430"), "#version 430#define STOCK_COMPARE\n");
}

TEST_F(ShaderTest, NoStockCompareDefineUnderSmallLimits)
{
    // With the reported limit lowered to 8 blocks the text must come back unchanged. TearDown
    // removes the fake.
    velmo::gl::testFakeInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, 8);
    EXPECT_EQ(velmo::addStockCompareDefine("#version 430\nX"), "#version 430\nX");
}

TEST_F(ShaderTest, DumpOfAComputeProgramWritesItsTextAndOneLine)
{
    dumpInto();
    setenv("VELMO_SHADER_SALT", "42", 1); // the dump holds the caller's text, before preparation
    const GLuint program = velmo::compileShaderProgram(computeText, GL_COMPUTE_SHADER, nullptr);
    ASSERT_NE(program, 0u) << velmo::dexelLastError();
    velmo::glApi.deleteProgram(program);

    // The hash also covers the caller's text. If the salt line got in, the file name, the contents
    // and the length would all differ.
    const std::string hash = hex16(referenceHash(computeText));
    EXPECT_EQ(velmo::shaderDumpHash(computeText, nullptr), referenceHash(computeText));
    EXPECT_EQ(read(hash + ".main.glsl"), computeText);
    EXPECT_FALSE(fs::exists(dumpDir / (hash + ".frag.glsl")));
    const std::vector<std::string> lines = timesLines();
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream fields(lines[0]);
    std::string h, status;
    // The negative start values fail the checks below if the line ends before its times.
    double compileMs = -1, linkMs = -1;
    std::size_t length = 0;
    fields >> h >> compileMs >> linkMs >> length >> status;
    EXPECT_EQ(h, hash);
    EXPECT_GE(compileMs, 0.0);
    EXPECT_GE(linkMs, 0.0);
    EXPECT_EQ(length, std::strlen(computeText));
    EXPECT_EQ(status, "ok");
    // Nothing may follow the status, not even a trailing space.
    EXPECT_EQ(fields.rdbuf()->in_avail(), 0);
}

TEST_F(ShaderTest, DumpOfAVertexFragmentProgramWritesBothTexts)
{
    dumpInto();
    const GLuint first = velmo::compileShaderProgram(vertexText, GL_VERTEX_SHADER, fragmentText);
    // The same pair again gives the same hash: the two text files must still hold one copy each,
    // while times.txt gains a second line.
    const GLuint second = velmo::compileShaderProgram(vertexText, GL_VERTEX_SHADER, fragmentText);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    velmo::glApi.deleteProgram(first);
    velmo::glApi.deleteProgram(second);

    // The factor 31 makes the order count. A plain XOR would give the same value for swapped texts
    // and 0 for two equal ones. The product wraps modulo 2^64.
    const std::uint64_t expected = referenceHash(vertexText) ^ (31 * referenceHash(fragmentText));
    EXPECT_EQ(velmo::shaderDumpHash(vertexText, fragmentText), expected);
    const std::string hash = hex16(expected);
    EXPECT_EQ(read(hash + ".main.glsl"), vertexText);
    EXPECT_EQ(read(hash + ".frag.glsl"), fragmentText);
    const std::vector<std::string> lines = timesLines(); // appended, never truncated
    ASSERT_EQ(lines.size(), 2u);
    const std::string length = std::to_string(std::strlen(vertexText) + std::strlen(fragmentText));
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind(hash + " ", 0), 0u);
        EXPECT_NE(line.find(" " + length + " ok"), std::string::npos) << line;
    }
}

TEST_F(ShaderTest, CompileFailureKeepsTheLogAndWritesOneLine)
{
    dumpInto();
    // Many errors: the driver's log runs over several lines and past 200 characters.
    std::string broken = "#version 430\nlayout(local_size_x = 1) in;\nvoid main(){\n";
    for (int i = 0; i < 12; ++i)
        broken += "undeclaredName" + std::to_string(i) + " = 1;\n";
    broken += "}\n";
    EXPECT_EQ(velmo::compileShaderProgram(broken.c_str(), GL_COMPUTE_SHADER, nullptr), 0u);
    const std::string log = velmo::dexelLastError();
    // Preconditions of the checks below: a shorter or single-line log would exercise neither the
    // cut at 200 characters nor the newline replacement.
    ASSERT_GT(log.size(), 200u);
    ASSERT_NE(log.find('\n'), std::string::npos);
    EXPECT_NE(log.find("undeclaredName0"), std::string::npos);
    EXPECT_EQ(std::string(tp_dexel_error()), log);

    const std::string hash = hex16(referenceHash(broken));
    EXPECT_EQ(read(hash + ".main.glsl"), broken);
    const std::vector<std::string> lines = timesLines();
    ASSERT_EQ(lines.size(), 1u) << "a failure's record must stay on one line";
    // A failed build records both times as 0.0, and the log excerpt follows the status.
    const std::string head = hash + " 0.0 0.0 " + std::to_string(broken.size()) + " FAILED ";
    ASSERT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    const std::string reason = lines[0].substr(head.size());
    EXPECT_LE(reason.size(), 200u);
    // Each line break turns into exactly one space, so "a\nb" becomes "a b" and the lengths stay
    // equal. The same number of characters from the log can therefore be compared directly.
    std::string expected = log.substr(0, reason.size());
    for (char& c : expected)
        if (c == '\n' || c == '\r')
            c = ' ';
    EXPECT_EQ(reason, expected);
}

TEST_F(ShaderTest, LinkFailureReportsTheProgramLog)
{
    dumpInto();
    // The fragment reads a varying the vertex text never writes.
    const char* fragment =
        "#version 430 compatibility\nin vec3 missing;\nout vec4 c;\nvoid main(){c=vec4(missing,1.0);}\n";
    // Both shaders compile on their own and only linking fails, so the name in the error must come
    // from the program's log.
    EXPECT_EQ(velmo::compileShaderProgram(vertexText, GL_VERTEX_SHADER, fragment), 0u);
    EXPECT_NE(velmo::dexelLastError().find("missing"), std::string::npos) << velmo::dexelLastError();
    const std::vector<std::string> lines = timesLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" FAILED "), std::string::npos);
}

TEST_F(ShaderTest, MissingLogReaderLeavesTheErrorEmpty)
{
    // The old text shows that a failed compile replaces the error even when no log can be fetched.
    velmo::dexelLastError() = "older";
    velmo::gl::testHideEntryPoint("glGetShaderInfoLog");
    EXPECT_EQ(velmo::compileShaderProgram("#version 430\nnot glsl\n", GL_COMPUTE_SHADER, nullptr), 0u);
    EXPECT_EQ(velmo::dexelLastError(), "");
}

TEST_F(ShaderTest, UnwritableDumpDirectoryDoesNotStopTheCompile)
{
    setenv("VELMO_SHADER_DUMP", "/nonexistent-velmo-dir/sub", 1);
    const GLuint program = velmo::compileShaderProgram(computeText, GL_COMPUTE_SHADER, nullptr);
    EXPECT_NE(program, 0u);
    velmo::glApi.deleteProgram(program);
}

TEST_F(ShaderTest, WarmUpLinksTheFourProgramsAndIgnoresHigherBits)
{
    EXPECT_EQ(tp_dexel_warm_shader_count(), 4);
    velmo::dexelLastError() = "older";
    // An empty mask builds nothing but still clears the older error.
    EXPECT_EQ(tp_dexel_warm_shaders(0), 0);
    EXPECT_STREQ(tp_dexel_error(), "");
    // The result is a bit mask of the programs that linked: 15 is 0b1111, programs 0 to 3. In 255,
    // bits 4 to 7 name no program and drop out of the answer.
    EXPECT_EQ(tp_dexel_warm_shaders(15), 15) << tp_dexel_error();
    EXPECT_EQ(tp_dexel_warm_shaders(255), 15);
    EXPECT_EQ(tp_dexel_warm_shaders(0b0110), 0b0110);
    EXPECT_STREQ(tp_dexel_error(), "");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShaderTest, WarmUpFailuresAppendOneLogPerProgram)
{
    // The directive is inserted into every source after its version line, so each requested
    // program fails to compile.
    setenv("VELMO_SHADER_PRAGMA", "#error broken on purpose", 1);
    EXPECT_EQ(tp_dexel_warm_shaders(0b1001), 0);
    const std::string error = tp_dexel_error();
    EXPECT_EQ(error.rfind("program 0: ", 0), 0u) << error;
    // The newline before "program 3" ends the log of program 0. Program 1 was not requested and
    // must not appear.
    EXPECT_NE(error.find("\nprogram 3: "), std::string::npos) << error;
    EXPECT_EQ(error.find("program 1: "), std::string::npos);
    EXPECT_EQ(error.back(), '\n');
}

// A plain TEST without the GL fixture, so this test creates no context before the call.
TEST(WarmUp, WithoutContextAnswersZeroAndNoText)
{
    EXPECT_EQ(tp_dexel_warm_shaders(15), 0);
    EXPECT_STREQ(tp_dexel_error(), "");
}

TEST(WarmUp, MissingShaderEntryPointAnswersZero)
{
    // Built directly instead of through ShaderTest, whose SetUp requires the entry points to load
    // before the body could hide one.
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    velmo::gl::testHideEntryPoint("glDispatchCompute");
    EXPECT_EQ(tp_dexel_warm_shaders(15), 0);
    EXPECT_STREQ(tp_dexel_error(), "");
    // No fixture TearDown runs here, so the hidden entry point has to be restored by hand.
    velmo::gl::testResetSeam();
}

TEST(DexelError, EveryThreadHasItsOwnText)
{
    velmo::dexelLastError() = "main thread failure";
    // The start value tells a thread that read an empty text from one that never stored anything.
    std::string seen = "unset";
    // The immediate join orders the write to the captured string before the checks. The text is
    // copied into it while the thread, and so its own error string, still exists.
    std::thread([&] {
        seen = tp_dexel_error();
        velmo::dexelLastError() = "other thread failure";
    }).join();
    EXPECT_EQ(seen, "");
    EXPECT_STREQ(tp_dexel_error(), "main thread failure");
}
