#include "gpu/programs/shader_texts.h"

#include <initializer_list>
#include <string_view>

namespace velmo {
namespace {

std::string join(std::initializer_list<std::string_view> pieces)
{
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
const std::string traceText = join({glsl::declarations, glsl::roots, glsl::cutterProfile,
                                    "#ifndef DEXEL_PROBE\n#define DEXEL_PIXEL_CACHE\n", glsl::record,
                                    "#endif\n", glsl::traceBody});
const char* const traceSource = traceText.c_str();

const std::string cacheReplayText =
    join({glsl::cacheReplayHead, "#define DEXEL_PIXEL_CACHE\n", glsl::record, glsl::cacheReplayBody});
const char* const cacheReplaySource = cacheReplayText.c_str();

const std::string cacheWriteText =
    join({glsl::cacheWriteHead, "#define DEXEL_PIXEL_CACHE\n", glsl::record, glsl::cacheWriteBody});

const std::string columnVertexText = join({glsl::columnVertexHead, glsl::record, glsl::columnVertexBody});

const std::string columnCompareFragmentText =
    join({glsl::columnFragmentHead, "#define COLUMN_COMPARE\n#define DEXEL_PIXEL_CACHE\n", glsl::record,
          glsl::columnFragmentBody});

const std::string columnFragmentText =
    join({glsl::columnFragmentHead, glsl::record, glsl::columnFragmentBody});

const std::string profileCutText = join({"#version 430\n", glsl::cutterProfile, glsl::profileCutKernel});
const char* const profileCutSource = profileCutText.c_str();

const std::string recordCutText =
    join({"#version 430\n", glsl::cutterProfile, glsl::arc, glsl::recordCutKernel});

const std::string sideCutText =
    join({"#version 430\n#define DEXEL_DIRECT_FLAT\n", glsl::cutterProfile, "vec3 ro,rd;float epsilon;\n",
          glsl::roots, glsl::arc, glsl::arcRay, glsl::sideCutKernel});

} // namespace velmo
