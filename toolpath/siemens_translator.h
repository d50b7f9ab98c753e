// Translation of Siemens-dialect programs into plain ISO G-code, one output line per input line,
// so that line numbers, diagnostics and source ids of the G-code load stay those of the Siemens text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace velmo {

struct SiemensTranslator {
    // R parameters live for one translation only.
    std::map<int32_t, double> rParameters;
    const char* cursor = nullptr;
    const char* end = nullptr;
    int depth = 0;
};

// 0 when the whole text was translated (or translation stopped at a program end), else the 1-based
// number of the first line that could not be translated. out receives each translated line and a
// line feed; it is left empty when a line is rejected.
uint32_t siemensTranslate(const char* text, uint64_t length, std::string& out);

// Translates the line [first, end); false rejects it.
bool siemensTranslateLine(SiemensTranslator& translator, const char* first, const char* end, std::string& out);

bool siemensExpression(SiemensTranslator& translator, double& value);
bool siemensTerm(SiemensTranslator& translator, double& value);
bool siemensFactor(SiemensTranslator& translator, double& value);

} // namespace velmo
