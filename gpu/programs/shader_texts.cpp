/*
 * Glues GLSL pieces into complete program texts once, during static initialisation, and keeps them
 * until unload. Each text is made by join, and the raw pointers beside some of them point into
 * those strings. GLSL needs names declared ahead of their use, and a define acts only on what
 * follows it, so the order of the pieces is part of each program. C++ leaves the order between
 * source files open, so static initialisers elsewhere cannot count on these texts being ready.
 */
#include "gpu/programs/shader_texts.h"

#include <initializer_list>
#include <string_view>

namespace velmo {
namespace {

// Puts nothing between the pieces, so one that comes before a literal starting with # has to end
// in a newline, or the directive would land on its last line. The result is a copy and keeps no
// view of the pieces.
std::string join(std::initializer_list<std::string_view> pieces)
{
    // Summed first so that the text is allocated once.
    std::size_t size = 0;
    for (std::string_view p : pieces)
        size += p.size();
    std::string text;
    text.reserve(size);
    for (std::string_view p : pieces)
        text += p;
    return text;
}

} // namespace

// Defined in this order so that static initialisation builds them in it (and unload frees them
// in reverse); the glsl:: views are constants and ready before any of this runs.
const std::string traceText = join({glsl::trace::declarations, glsl::common::roots, glsl::common::cutterProfile,
                                    "#ifndef DEXEL_PROBE\n#define DEXEL_PIXEL_CACHE\n", glsl::common::colorRuns,
                                    glsl::common::record, glsl::trace::surfaceFragment, "#endif\n",
                                    glsl::trace::body});
// Valid as long as traceText, which has to be built before this line runs.
const char* const traceSource = traceText.c_str();

// The define comes after the head, which carries the #version line, and ahead of the shared pieces
// so that it is in force for them.
const std::string cacheReplayText = join({glsl::trace::cacheReplayHead, "#define DEXEL_PIXEL_CACHE\n",
                                          glsl::common::colorRuns, glsl::common::record,
                                          glsl::trace::surfaceFragment, glsl::trace::cacheReplayBody});
const char* const cacheReplaySource = cacheReplayText.c_str();

const std::string cacheWriteText = join({glsl::trace::cacheWriteHead, "#define DEXEL_PIXEL_CACHE\n",
                                         glsl::common::colorRuns, glsl::common::record, glsl::trace::surfaceFragment,
                                         glsl::trace::cacheWriteBody});

// Shares columnTop with columnTopCacheText, so a change to that piece reaches both programs.
const std::string columnVertexText = join({glsl::columns::vertexHead, glsl::common::colorRuns, glsl::common::record,
                                           glsl::columns::columnTop, glsl::columns::vertexBody});

const std::string columnCompareFragmentText = join(
    {glsl::columns::fragmentHead, "#define COLUMN_COMPARE\n#define DEXEL_PIXEL_CACHE\n", glsl::common::colorRuns,
     glsl::common::record, glsl::columns::fragmentBody});

// The same pieces as columnCompareFragmentText, without its two defines.
const std::string columnFragmentText = join(
    {glsl::columns::fragmentHead, glsl::common::colorRuns, glsl::common::record, glsl::columns::fragmentBody});

const std::string columnTopCacheText = join({glsl::columns::topCacheHead, glsl::common::colorRuns,
                                             glsl::common::record, glsl::columns::columnTop,
                                             glsl::columns::topCacheBody});

const std::string dexelCutText = join(
    {"#version 430\n", glsl::common::spans, glsl::cut::flatSpan, glsl::cut::dexelCut});

const std::string profileCutText = join({"#version 430\n", glsl::common::cutterProfile, glsl::common::spans,
                                         glsl::cut::profileSpan, glsl::cut::profileKernel});
const char* const profileCutSource = profileCutText.c_str();

// The batched cut's build without the profile search defines DEXEL_NO_PROFILE.
const std::string recordCutText = join({"#version 430\n", glsl::common::cutterProfile, glsl::common::arc,
                                        glsl::common::spans, glsl::cut::flatSpan, "#ifndef DEXEL_NO_PROFILE\n",
                                        glsl::cut::profileSpan, "#endif\n", glsl::cut::recordKernel});

// ro, rd and epsilon are globals declared ahead of roots, arc and arcRay, so those pieces can name
// them.
const std::string sideCutText = join({"#version 430\n#define DEXEL_DIRECT_FLAT\n", glsl::common::cutterProfile,
                                      "vec3 ro,rd;float epsilon;\n", glsl::common::roots, glsl::common::arc,
                                      glsl::cut::arcRay, glsl::common::spans, glsl::cut::sideKernel});

// meshLattice opens the quad, slot, vertex and emit passes, so a change to it reaches those four
// texts together.
const std::string meshQuadText = join({glsl::surface::meshLattice, glsl::surface::meshQuad});
const std::string meshSlotText = join({glsl::surface::meshLattice, glsl::surface::meshSlot});
const std::string meshVertexText = join({glsl::surface::meshLattice, glsl::surface::meshVertex});
const std::string meshEmitText = join(
    {glsl::surface::meshLattice, glsl::surface::meshEmitHead, glsl::common::colorRuns, glsl::surface::meshEmit});
// The count, place and element passes open with meshChunk instead and take nothing from
// meshLattice.
const std::string meshCountText = join({glsl::surface::meshChunk, glsl::surface::meshCount});
const std::string meshPlaceText = join({glsl::surface::meshChunk, glsl::surface::meshPlace});
const std::string meshElementText = join({glsl::surface::meshChunk, glsl::surface::meshElement});
const std::string meshDeviationText = join(
    {glsl::surface::meshDeviationHead, glsl::common::colorRuns, glsl::common::record, glsl::surface::meshDeviation});
const std::string meshDrawVertexText = join(
    {glsl::surface::meshDrawHead, glsl::common::colorRuns, glsl::common::record, glsl::surface::meshDrawMain});

} // namespace velmo
