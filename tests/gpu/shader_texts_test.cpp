// The load-time compositions against the shader files themselves, and the rules the probe variants
// and the program builder rely on.
#include "gpu/programs/shader_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

// Holds the composed program texts to the shader files and to recorded bytes. One test rebuilds
// each text from pieces read off disk and literal lines and compares whole strings; another checks
// size and hash, so it also notices an edit that changes files and composition alike. The rest
// check the text pointers, the place of the trace main and the version lines. Files are read in
// binary so that line ends compare exactly, and one that can't be opened fails by name and yields
// an empty text.
std::string file(const char* name)
{
    std::ifstream in(std::string(VELMO_SHADER_DIR) + "/" + name + ".glsl", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

// The newline itself is left out. A text without one comes back whole, since substr takes npos as
// the rest of the string.
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The search steps on by one character after a match, so overlapping matches count too: "aa" comes
// twice in "aaa".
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
    // Every text that holds the record library holds the colour-run lookup just before it.
    const std::string record = file("common/color_runs") + file("common/record");
    const std::string profile = file("common/cutter_profile");
    const std::string roots = file("common/roots");
    const std::string arc = file("common/arc");
    const std::string spans = file("common/spans");
    struct Case {
        const char* name;
        // The reference reaches the library's own string, while expected is a value because
        // joining the pieces makes a new one.
        const std::string& composed;
        std::string expected;
    };
    // The place of each #define matters, because the preprocessor applies it only to the text
    // after it: DEXEL_PIXEL_CACHE has to stand before the record library. In the trace text that
    // library and the surface fragment lie between #ifndef DEXEL_PROBE and #endif, so a variant
    // that defines DEXEL_PROBE first drops both.
    const Case cases[] = {
        {"trace", velmo::traceText,
         file("trace/declarations") + roots + profile + "#ifndef DEXEL_PROBE\n#define DEXEL_PIXEL_CACHE\n" + record +
             file("trace/surface_fragment") + "#endif\n" + file("trace/body")},
        {"immediate cut", velmo::dexelCutText,
         "#version 430\n" + spans + file("cut/flat_span") + file("cut/dexel_cut")},
        {"record cut", velmo::recordCutText,
         "#version 430\n" + profile + arc + spans + file("cut/flat_span") + "#ifndef DEXEL_NO_PROFILE\n" +
             file("cut/profile_span") + "#endif\n" + file("cut/record_kernel")},
        {"profile cut", velmo::profileCutText,
         "#version 430\n" + profile + spans + file("cut/profile_span") + file("cut/profile_kernel")},
        {"side cut", velmo::sideCutText,
         "#version 430\n#define DEXEL_DIRECT_FLAT\n" + profile + "vec3 ro,rd;float epsilon;\n" + roots + arc +
             file("cut/arc_ray") + spans + file("cut/side_kernel")},
        {"column vertex", velmo::columnVertexText,
         file("columns/vertex_head") + record + file("columns/column_top") + file("columns/vertex_body")},
        {"column fragment", velmo::columnFragmentText,
         file("columns/fragment_head") + record + file("columns/fragment_body")},
        {"column compare fragment", velmo::columnCompareFragmentText,
         file("columns/fragment_head") + "#define COLUMN_COMPARE\n#define DEXEL_PIXEL_CACHE\n" + record +
             file("columns/fragment_body")},
        {"column top cache", velmo::columnTopCacheText,
         file("columns/top_cache_head") + record + file("columns/column_top") + file("columns/top_cache_body")},
        {"cache write", velmo::cacheWriteText,
         file("trace/cache_write_head") + "#define DEXEL_PIXEL_CACHE\n" + record + file("trace/surface_fragment") +
             file("trace/cache_write_body")},
        {"cache replay", velmo::cacheReplayText,
         file("trace/cache_replay_head") + "#define DEXEL_PIXEL_CACHE\n" + record + file("trace/surface_fragment") +
             file("trace/cache_replay_body")},
        {"mesh deviation", velmo::meshDeviationText,
         file("surface/mesh_deviation_head") + record + file("surface/mesh_deviation")},
        {"mesh emit", velmo::meshEmitText,
         file("surface/mesh_lattice") + file("surface/mesh_emit_head") + file("common/color_runs") +
             file("surface/mesh_emit")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.composed, c.expected) << c.name;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. GLSL allows nothing but blanks and comments before #version.
        EXPECT_EQ(c.composed.rfind("#version 430", 0), 0u) << c.name << " must begin with its #version line";
    }
    // The prefix test above would also pass without the word after the number, so the whole line
    // is compared here.
    EXPECT_EQ(firstLine(velmo::traceText), "#version 430 compatibility");
    // The 25 characters after the first newline are exactly the length of the expected define, so
    // it has to open the second line.
    EXPECT_EQ(velmo::sideCutText.substr(velmo::sideCutText.find('\n') + 1, 25), "#define DEXEL_DIRECT_FLAT");
    // The deviation pass holds the compare library always: it runs only while the compare is on.
    EXPECT_EQ(velmo::meshDeviationText.substr(velmo::meshDeviationText.find('\n') + 1, 21), "#define STOCK_COMPARE");
}

TEST(ShaderTexts, TextPointersShowTheirStrings)
{
    // Between two C pointers EXPECT_EQ compares addresses, not characters: an equal copy of the
    // text elsewhere would fail.
    EXPECT_EQ(velmo::traceSource, velmo::traceText.c_str());
    EXPECT_EQ(velmo::cacheReplaySource, velmo::cacheReplayText.c_str());
    EXPECT_EQ(velmo::profileCutSource, velmo::profileCutText.c_str());
}

TEST(ShaderTexts, TraceMainComesOnceAndLast)
{
    const std::string& trace = velmo::traceText;
    const std::string mainStart = "void main(){if(error";
    // The test stops here unless there is one match, because the position found below is used as
    // an index.
    ASSERT_EQ(count(trace, mainStart), 1u);
    EXPECT_EQ(count(trace, "void main("), 1u);
    // Nothing follows the main function but its own line: the probe variants keep everything else.
    const std::size_t at = trace.find(mainStart);
    // A main at position 0 has no character before it, so it counts as starting a line.
    EXPECT_EQ(at == 0 ? '\n' : trace[at - 1], '\n');
    // The first newline from main onwards must be the last character, which keeps main on a single
    // line: in a text of 100 characters it has to stand at 99.
    EXPECT_EQ(trace.find('\n', at), trace.size() - 1);
}

TEST(ShaderTexts, EmbeddedSingleTextsStartWithTheirVersion)
{
    for (std::string_view text : {velmo::glsl::trace::stockBoxVertex, velmo::glsl::trace::retraceVertex,
                                  velmo::glsl::compare::targetVertex}) {
        // The 27 characters include the newline, so nothing may follow the profile word on that
        // line.
        EXPECT_EQ(text.substr(0, 27), "#version 430 compatibility\n");
    }
    // Main texts for the probe builder bring no #version line of their own.
    EXPECT_EQ(velmo::glsl::surface::probeMain.find("#version"), std::string_view::npos);
    EXPECT_EQ(velmo::glsl::compare::targetFragment.find("#version"), std::string_view::npos);
}

// The composed texts are what the driver compiles and caches: a change of layout or embedding must
// not change one byte. Sizes and FNV-1a 64 hashes of each, taken from the texts as they stand.
TEST(ShaderTexts, CompositionsKeepTheirBytes)
{
    auto fnv1a = [](const std::string& text) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        // The unsigned type matters: a signed char of 0x80 or above would be sign-extended and
        // flip the upper bits of the hash too.
        for (unsigned char c : text) {
            h ^= c;
            // The product wraps modulo 2^64, which unsigned arithmetic defines and the hash relies
            // on.
            h *= 0x100000001b3ull;
        }
        return h;
    };
    struct Case {
        const char* name;
        const std::string& text;
        std::size_t size;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"trace", velmo::traceText, 49911, 0xe32b9bb65688d6feull},
        {"cache replay", velmo::cacheReplayText, 12896, 0x4833038a96f1c303ull},
        {"cache write", velmo::cacheWriteText, 13211, 0xe03e4c856692f31bull},
        {"column vertex", velmo::columnVertexText, 19577, 0x751fd546d063a8feull},
        {"column compare fragment", velmo::columnCompareFragmentText, 14739, 0x174b55a907bccf57ull},
        {"column fragment", velmo::columnFragmentText, 14690, 0x51f6dc62b7723307ull},
        {"column top cache", velmo::columnTopCacheText, 13407, 0x72257c36ac270ed8ull},
        {"immediate cut", velmo::dexelCutText, 6673, 0x823283f10bd925acull},
        {"profile cut", velmo::profileCutText, 14628, 0xff69437b3a4ced9bull},
        {"record cut", velmo::recordCutText, 22109, 0xf8a08ec6b1ede521ull},
        {"side cut", velmo::sideCutText, 33478, 0xc58eb469a5da0a4aull},
    };
    for (const Case& c : cases) {
        // A size difference tells how many bytes came or went; the hash catches changes that keep
        // the length.
        EXPECT_EQ(c.text.size(), c.size) << c.name;
        EXPECT_EQ(fnv1a(c.text), c.hash) << c.name;
    }
}
