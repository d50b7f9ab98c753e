// The GLSL program texts composed from the shared fragments of gpu/shaders/ when the library is
// loaded. Every text starts with its #version line, so defines and tuning lines can go after the
// first line. No GL work happens here.
#pragma once

#include <string>

#include "embedded_shaders.h" // velmo::glsl::<family>::<file>: the texts of gpu/shaders/<family>/*.glsl

namespace velmo {

// Fragment text that traces the stock, and the base of the probe variants.
extern const std::string traceText;
extern const char* const traceSource;
// Fragment text of the pixel-cache edge overlay.
extern const std::string cacheReplayText;
extern const char* const cacheReplaySource;
// Fragment text that writes the pixel cache.
extern const std::string cacheWriteText;
// Raster column draw: vertex text, plain fragment text and the fragment text with compare colours.
extern const std::string columnVertexText;
extern const std::string columnCompareFragmentText;
extern const std::string columnFragmentText;
// Compute text of the per-column entries that the column vertex text reads.
extern const std::string columnTopCacheText;
// Compute texts of the immediate flat or ball cut, the profile cut, the batched record cut and the
// side-grid cut; all of them remove spans through glsl::common::spans.
extern const std::string dexelCutText;
extern const std::string profileCutText;
extern const char* const profileCutSource;
extern const std::string recordCutText;
extern const std::string sideCutText;

// Surface mesh: the extraction passes (lattice or chunk header and the pass) and the level draw's
// vertex text; its fragment text is glsl::surface::meshDrawFragment.
extern const std::string meshQuadText;
extern const std::string meshSlotText;
extern const std::string meshVertexText;
extern const std::string meshEmitText;
extern const std::string meshCountText;
extern const std::string meshPlaceText;
extern const std::string meshElementText;
// The vertex deviation pass: its head (which turns the stock compare on), the record text, its main.
extern const std::string meshDeviationText;
extern const std::string meshDrawVertexText;

} // namespace velmo
