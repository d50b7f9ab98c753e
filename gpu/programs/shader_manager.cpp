/*
 * Turns GLSL texts into linked programs and reports failures through the thread's error text.
 * compileShaderProgram prepares the sources, compiles the stages, links, and hands texts, times
 * and outcome to dumpShader, which reads the failure log back from that error text, so the log has
 * to be stored first. warmShaderPrograms takes a second path through warmCompileProgram, which
 * reads no status, and asks for the link status itself afterwards. Both paths use the same source
 * preparation and need the glApi entry points loaded.
 */
#include "gpu/programs/shader_manager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "gpu/dexel/dexel_error.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// buildProbeText cuts the trace text at this marker, so it has to match the start of the trace's
// main character for character. With no match the cut runs to the end and the probe text keeps the
// trace's main as well.
constexpr std::string_view traceMainStart = "void main(){if(error";

const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Inserts insertion after the first line of text (at its end when it has a single line).
std::string insertAfterFirstLine(std::string_view text, std::string_view insertion)
{
    std::string result(text);
    const std::size_t newline = result.find('\n');
    // GLSL wants #version ahead of other code, so the insertion goes behind that line: after
    // "#version 430" the newline is at index 12 and the insertion starts at 13.
    result.insert(newline == std::string::npos ? result.size() : newline + 1, insertion);
    return result;
}

// A GL info log read into a zeroed buffer of capacity bytes; empty when the driver lacks the reader.
template <class Reader>
std::string readInfoLog(const char* readerName, GLuint object, std::size_t capacity)
{
    std::vector<char> buffer(capacity, '\0');
    if (auto read = gl::lookup<Reader>(readerName))
        read(object, static_cast<GLsizei>(capacity), nullptr, buffer.data());
    buffer.back() = '\0';
    return std::string(buffer.data());
}

std::uint64_t fnv64(const char* text)
{
    std::uint64_t h = 0x14650FB0739D0383ull;
    // Bytes are read unsigned: a sign-extended char above 127 would flip the high bits of h too.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        h ^= *p;
        h *= 0x100000001B3ull;
    }
    return h;
}

void writeFile(const std::string& path, const char* text)
{
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text, 1, std::strlen(text), file);
        std::fclose(file);
    }
}

double milliseconds(std::chrono::steady_clock::duration d)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1000000.0;
}

// The texts warm-up compiles for bit i, the same its users compile later so the cache entries match.
struct WarmProgram {
    std::string main;
    GLenum kind;
    std::optional<std::string> fragment;
};

} // namespace

std::string prepareShaderSource(std::string_view text)
{
    const char* salt = environment("VELMO_SHADER_SALT");
    const char* pragma = environment("VELMO_SHADER_PRAGMA");
    if (!salt && !pragma)
        return std::string(text);
    std::string insertion;
    if (pragma) {
        insertion = pragma;
        // "a;b" becomes the two lines a and b.
        for (char& c : insertion)
            if (c == ';')
                c = '\n';
        insertion += '\n';
    }
    if (salt) {
        insertion += "// salt ";
        insertion += salt;
        insertion += '\n';
    }
    return insertAfterFirstLine(text, insertion);
}

std::string addStockCompareDefine(std::string_view text)
{
    if (!stockCompareSupported())
        return std::string(text);
    return insertAfterFirstLine(text, "#define STOCK_COMPARE\n");
}

std::string buildProbeText(std::string_view mainText)
{
    const std::string_view trace = traceText;
    // Skips the trace's own #version line, since the text gets a new one and a second would not
    // compile.
    const std::size_t bodyStart = trace.find('\n') + 1;
    const std::size_t bodyEnd = trace.find(traceMainStart);
    std::string text = "#version 430 compatibility\n#define DEXEL_PROBE\n#define DEXEL_CERTIFIED_PROBE\n";
    text += trace.substr(bodyStart, bodyEnd - bodyStart);
    text += mainText;
    return text;
}

bool compileShaderStage(GLuint program, const char* text, GLenum kind)
{
    const GLuint shader = glApi.createShader(kind);
    glApi.shaderSource(shader, 1, &text, nullptr);
    glApi.compileShader(shader);
    GLint status = GL_FALSE;
    // Asking for the status makes the driver finish the compile, so the time compileShaderProgram
    // measures covers it.
    glApi.getShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status)
        glApi.attachShader(program, shader);
    else
        dexelLastError() = readInfoLog<PFNGLGETSHADERINFOLOGPROC>("glGetShaderInfoLog", shader, 4096);
    // An attached shader is only marked here and lives until the program goes; one that failed to
    // compile was never attached and is freed at once.
    glApi.deleteShader(shader);
    return status != GL_FALSE;
}

GLuint compileShaderProgram(const char* mainText, GLenum mainKind, const char* fragmentText)
{
    if (!glApi.createProgram || !mainText)
        return 0;
    const std::string main = prepareShaderSource(mainText);
    std::optional<std::string> fragment;
    if (fragmentText)
        fragment = prepareShaderSource(fragmentText);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    const GLuint program = glApi.createProgram();
    if (!program)
        return 0;
    if (!compileShaderStage(program, main.c_str(), mainKind) ||
        (fragment && !compileShaderStage(program, fragment->c_str(), GL_FRAGMENT_SHADER))) {
        dumpShader(mainText, fragmentText, 0.0, 0.0, false);
        glApi.deleteProgram(program);
        return 0;
    }
    const Clock::time_point t1 = Clock::now();
    glApi.linkProgram(program);
    GLint linked = GL_FALSE;
    glApi.getProgramiv(program, GL_LINK_STATUS, &linked);
    const Clock::time_point t2 = Clock::now();
    // Stored before dumpShader runs, as its FAILED line is cut from this text.
    if (!linked)
        dexelLastError() = readInfoLog<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog", program, 4096);
    dumpShader(mainText, fragmentText, milliseconds(t1 - t0), milliseconds(t2 - t1), linked != GL_FALSE);
    if (!linked) {
        glApi.deleteProgram(program);
        return 0;
    }
    return program;
}

// Returns the program even when a stage or the link failed: a shader that did not compile is
// attached all the same and shows up as a failed link. The caller reads the link status and
// deletes the program.
GLuint warmCompileProgram(const char* mainText, GLenum mainKind, const char* fragmentText)
{
    const std::string main = prepareShaderSource(mainText);
    std::optional<std::string> fragment;
    if (fragmentText)
        fragment = prepareShaderSource(fragmentText);
    const GLuint program = glApi.createProgram();
    if (!program)
        return 0;
    auto stage = [&](const std::string& text, GLenum kind) {
        const GLuint shader = glApi.createShader(kind);
        const char* source = text.c_str();
        glApi.shaderSource(shader, 1, &source, nullptr);
        glApi.compileShader(shader);
        glApi.attachShader(program, shader);
        glApi.deleteShader(shader);
    };
    stage(main, mainKind);
    if (fragment)
        stage(*fragment, GL_FRAGMENT_SHADER);
    glApi.linkProgram(program);
    return program;
}

std::uint64_t shaderDumpHash(const char* mainText, const char* fragmentText)
{
    // The factor 31 keeps the roles apart: without it two equal texts would cancel to 0 and
    // swapping them would give the same hash.
    return fnv64(mainText) ^ (fragmentText ? 31 * fnv64(fragmentText) : 0);
}

void dumpShader(const char* mainText, const char* fragmentText, double compileMs, double linkMs, bool linked)
{
    const char* directory = environment("VELMO_SHADER_DUMP");
    if (!directory)
        return;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(shaderDumpHash(mainText, fragmentText)));
    const std::string stem = std::string(directory) + "/" + hash;
    writeFile(stem + ".main.glsl", mainText);
    if (fragmentText)
        writeFile(stem + ".frag.glsl", fragmentText);

    std::string status = "ok";
    if (!linked) {
        // Driver logs span several lines; the record of one compile stays on one line.
        std::string log = dexelLastError().substr(0, 200);
        for (char& c : log)
            if (c == '\n' || c == '\r')
                c = ' ';
        // A log ending in CR LF has two spaces there by now, and both go.
        while (!log.empty() && log.back() == ' ')
            log.pop_back();
        status = "FAILED " + log;
    }
    // Appended, while the text files are rewritten, so compiling the same texts twice leaves one
    // set of files and two lines.
    std::FILE* times = std::fopen((std::string(directory) + "/times.txt").c_str(), "a");
    if (!times)
        return;
    const std::size_t length = std::strlen(mainText) + (fragmentText ? std::strlen(fragmentText) : 0);
    std::fprintf(times, "%s %.1f %.1f %zu %s\n", hash, compileMs, linkMs, length, status.c_str());
    std::fclose(times);
}

// Bit i stands for programs[i] in mask and result: with mask 5, programs 0 and 2 are built, and if
// 2 fails to link the answer is 1. A program that could not be created leaves its bit clear and
// adds no log.
int warmShaderPrograms(int mask)
{
    const std::string traceFragment = addStockCompareDefine(traceText);
    const WarmProgram programs[warmShaderProgramCount] = {
        {std::string(glsl::trace::stockBoxVertex), GL_VERTEX_SHADER, traceFragment},
        {std::string(glsl::trace::retraceVertex), GL_VERTEX_SHADER, traceFragment},
        {buildProbeText(glsl::surface::probeMain), GL_COMPUTE_SHADER, std::nullopt},
        {std::string(glsl::compare::targetVertex), GL_VERTEX_SHADER, buildProbeText(glsl::compare::targetFragment)},
    };
    int result = 0;
    for (int i = 0; i < warmShaderProgramCount; ++i) {
        if (!(mask & (1 << i)))
            continue;
        const WarmProgram& p = programs[i];
        const GLuint program = warmCompileProgram(p.main.c_str(), p.kind,
                                                  p.fragment ? p.fragment->c_str() : nullptr);
        if (!program)
            continue;
        GLint linked = GL_FALSE;
        glApi.getProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked) {
            result |= 1 << i;
        } else {
            // Adding keeps the logs of earlier programs, where compileShaderProgram replaces the
            // text.
            dexelLastError() += "program " + std::to_string(i) + ": " +
                                readInfoLog<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog", program, 2048) + "\n";
        }
        glApi.deleteProgram(program);
    }
    // Takes one pending GL error off, so that a later glGetError does not report it as its own.
    glGetError();
    return result;
}

} // namespace velmo
