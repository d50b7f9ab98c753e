// Building GLSL programs: source preparation from the environment, compile and link with their
// logs in the per-thread error text, the optional shader dump, and warm-up of the driver's cache.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

// A copy of text with the lines VELMO_SHADER_PRAGMA asks for (";" separates lines) and a
// "// salt " comment from VELMO_SHADER_SALT inserted after the first line; both read at every call.
std::string prepareShaderSource(std::string_view text);
// A copy of text with "#define STOCK_COMPARE" after the first line when the stock compare is
// supported.
std::string addStockCompareDefine(std::string_view text);
// A probe program: the trace text's declarations and functions under DEXEL_PROBE and
// DEXEL_CERTIFIED_PROBE, without the trace's own main function, followed by mainText.
std::string buildProbeText(std::string_view mainText);

// Compiles text as a shader of kind and attaches it to program; on failure the shader's info log
// replaces the thread's error text.
bool compileShaderStage(GLuint program, const char* text, GLenum kind);
// Compiles and links one program from a vertex or compute text and an optional fragment text.
// Needs a current context and the shader entry points; 0 on failure, with the log in the thread's
// error text.
GLuint compileShaderProgram(const char* mainText, GLenum mainKind, const char* fragmentText);
// Compiles and links without reading any status or log, for the driver's program cache.
GLuint warmCompileProgram(const char* mainText, GLenum mainKind, const char* fragmentText);

// Compiles the programs of the bits of mask (of warmShaderProgramCount) the way their users do, so
// the driver's program cache holds them before the first frame; the bits that linked. Logs of
// programs that did not link are appended to the thread's error text. Needs a current context and
// the buffer and shader entry points.
constexpr int warmShaderProgramCount = 4;
int warmShaderPrograms(int mask);

// Dump file name stem of a program: FNV-1a 64 of each text from a fixed seed, combined.
std::uint64_t shaderDumpHash(const char* mainText, const char* fragmentText);
// Writes the texts and a "times.txt" line into VELMO_SHADER_DUMP, when it names a directory.
void dumpShader(const char* mainText, const char* fragmentText, double compileMs, double linkMs, bool linked);

} // namespace velmo
