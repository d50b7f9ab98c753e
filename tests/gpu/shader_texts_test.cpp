// The load-time compositions against the shader files themselves, and the rules the probe variants
// and the program builder rely on.
#include "gpu/programs/shader_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string file(const char* name)
{
    std::ifstream in(std::string(VELMO_SHADER_DIR) + "/" + name + ".glsl", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(ShaderTexts, CompositionsAreTheFilesInOrder)
{
    const std::string record = file("record");
    const std::string profile = file("cutter_profile");
    const std::string roots = file("roots");
    const std::string arc = file("arc");
    struct Case {
        const char* name;
        const std::string& composed;
        std::string expected;
    };
    const Case cases[] = {
        {"trace", velmo::traceText,
         file("declarations") + roots + profile + "#ifndef DEXEL_PROBE\n#define DEXEL_PIXEL_CACHE\n" + record +
             "#endif\n" + file("trace_body")},
        {"record cut", velmo::recordCutText, "#version 430\n" + profile + arc + file("record_cut_kernel")},
        {"profile cut", velmo::profileCutText, "#version 430\n" + profile + file("profile_cut_kernel")},
        {"side cut", velmo::sideCutText,
         "#version 430\n#define DEXEL_DIRECT_FLAT\n" + profile + "vec3 ro,rd;float epsilon;\n" + roots + arc +
             file("arc_ray") + file("side_cut_kernel")},
        {"column vertex", velmo::columnVertexText,
         file("column_vertex_head") + record + file("column_vertex_body")},
        {"column fragment", velmo::columnFragmentText,
         file("column_fragment_head") + record + file("column_fragment_body")},
        {"column compare fragment", velmo::columnCompareFragmentText,
         file("column_fragment_head") + "#define COLUMN_COMPARE\n#define DEXEL_PIXEL_CACHE\n" + record +
             file("column_fragment_body")},
        {"cache write", velmo::cacheWriteText,
         file("cache_write_head") + "#define DEXEL_PIXEL_CACHE\n" + record + file("cache_write_body")},
        {"cache replay", velmo::cacheReplayText,
         file("cache_replay_head") + "#define DEXEL_PIXEL_CACHE\n" + record + file("cache_replay_body")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.composed, c.expected) << c.name;
        EXPECT_EQ(c.composed.rfind("#version 430", 0), 0u) << c.name << " must begin with its #version line";
    }
    EXPECT_EQ(firstLine(velmo::traceText), "#version 430 compatibility");
    EXPECT_EQ(velmo::sideCutText.substr(velmo::sideCutText.find('\n') + 1, 25), "#define DEXEL_DIRECT_FLAT");
}

TEST(ShaderTexts, TextPointersShowTheirStrings)
{
    EXPECT_EQ(velmo::traceSource, velmo::traceText.c_str());
    EXPECT_EQ(velmo::cacheReplaySource, velmo::cacheReplayText.c_str());
    EXPECT_EQ(velmo::profileCutSource, velmo::profileCutText.c_str());
}

TEST(ShaderTexts, TraceMainComesOnceAndLast)
{
    const std::string& trace = velmo::traceText;
    const std::string mainStart = "void main(){if(error";
    ASSERT_EQ(count(trace, mainStart), 1u);
    EXPECT_EQ(count(trace, "void main("), 1u);
    // Nothing follows the main function but its own line: the probe variants keep everything else.
    const std::size_t at = trace.find(mainStart);
    EXPECT_EQ(at == 0 ? '\n' : trace[at - 1], '\n');
    EXPECT_EQ(trace.find('\n', at), trace.size() - 1);
}

TEST(ShaderTexts, EmbeddedSingleTextsStartWithTheirVersion)
{
    for (std::string_view text : {velmo::glsl::stockBoxVertex, velmo::glsl::retraceVertex,
                                  velmo::glsl::targetCompareVertex}) {
        EXPECT_EQ(text.substr(0, 27), "#version 430 compatibility\n");
    }
    // Main texts for the probe builder bring no #version line of their own.
    EXPECT_EQ(velmo::glsl::surfaceProbeMain.find("#version"), std::string_view::npos);
    EXPECT_EQ(velmo::glsl::targetCompareFragment.find("#version"), std::string_view::npos);
}
