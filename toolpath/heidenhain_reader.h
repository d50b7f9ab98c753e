// The Heidenhain plain-language reader: the state of one read and the block handlers that share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toolpath/path_data.h"
#include "toolpath/path_model.h"

namespace velmo {

using HhPoint = std::array<double, 3>;
using HhMatrix = std::array<double, 9>; // row-major 3 x 3

// Keys of the Q parameter tables. QR parameters live in a range of their own, so QRn and Qm never meet
// whatever n and m are.
using QKey = std::int64_t;
inline QKey qKey(std::int32_t n)
{
    return n;
}
inline QKey qrKey(std::int32_t n)
{
    return (QKey{1} << 32) + n;
}

// The words of one motion block.
struct MotionWords {
    double values[6] = {}; // X, Y, Z, A, B, C
    bool given[6] = {};
    bool incremental[6] = {};
    bool rapid = false;       // FMAX
    bool machineMove = false; // M91
    bool cycleCall = false;   // M99
    bool feedGiven = false;
    double feed = 0.0;
    bool feedFromQ = false;
    QKey feedKey = 0;
    std::int32_t compensation = -1; // -1 not given, 0 R0, 41 RL, 42 RR
    std::int32_t direction = 0;     // -1 DR-, +1 DR+
    bool radiusGiven = false;
    double radius = 0.0;
    bool polarGiven = false;
    bool polarIncremental = false;
    double polarAngle = 0.0; // degrees

    bool anyAxis() const { return given[0] || given[1] || given[2] || given[3] || given[4] || given[5]; }
};

struct ProgramReader {
    ProgramReader(PathData& p, std::string_view t) : path(p), text(t) {}

    PathData& path;
    std::string_view text;
    std::vector<std::pair<std::size_t, std::size_t>> lines; // [begin, end) of every line

    std::map<std::int32_t, std::pair<std::size_t, std::size_t>> labels; // label -> body [first, end)
    std::unordered_map<std::size_t, std::size_t> labelSkips;            // LBL n line -> its LBL 0 line

    std::vector<NamespaceSection> sections;
    std::size_t sectionCache = 0;
    std::vector<std::uint32_t> radiusLines;
    std::vector<double> radii;
    double defaultRadius = 0.0;

    std::unordered_map<QKey, double> qParameters;
    std::unordered_map<QKey, double> cycleParameters;

    HhPoint position{0.0, 0.0, 0.0}; // local working-plane coordinates

    // Working plane.
    HhPoint datum{0.0, 0.0, 0.0};
    HhMatrix plane{1, 0, 0, 0, 1, 0, 0, 0, 1};
    double rotation = 0.0; // degrees about the local Z
    bool mirror[3] = {false, false, false};
    HhMatrix forward{1, 0, 0, 0, 1, 0, 0, 0, 1};
    HhMatrix inverse{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool identityPlane = true;

    double toolAngles[3] = {0.0, 0.0, 0.0}; // A, B, C in degrees
    double feed = 1000.0;
    double spindleSpeed = 0.0;
    double compRadius = 0.0;
    std::int32_t compensation = 0;

    bool centreDefined = false;
    HhPoint centre{0.0, 0.0, 0.0};

    bool cycleDefined = false;
    std::int32_t cycleNumber = 0;

    // Start-point phase: rapids only move the start marker until the program has given a position.
    bool startPhase = true;
    bool known[3] = {false, false, false};
    std::int64_t startMarker = -1; // index into the view's start points, -1: a new one is made

    // Approach to a tool-change position after TOOL CALL.
    bool approachEnabled = false;
    ApproachRecord approachRecord{0.0, 0.0, 0.0};
    std::unordered_map<std::int32_t, double> approachValues;
    bool approachPending = false;
    bool approachGiven[3] = {false, false, false};
    double lastApproachValue = 0.0;
    bool toolCalled = false;
    bool moved = false; // the position has been changed by a move since the read began

    // Compensation history.
    bool prevMoveExists = false;
    bool continuation = false;
    bool brk = false;
    std::int32_t prevCompensation = 0;
    HhPoint prevOffsetStart{0.0, 0.0, 0.0}; // machine coordinates
    HhPoint prevOffsetEnd{0.0, 0.0, 0.0};
    std::int64_t lastSegment = -1;

    std::int64_t toolIndex = -1;
    std::uint32_t toolHash = 0;
    std::string lastComment;
    std::vector<std::int32_t> callStack;
    std::uint64_t steps = 0;
    std::uint64_t stepBudget = 0;
    // Work beside the lines visited: raw characters prepared (every visit counts the whole line), and
    // move pieces (points walked or computed, segments stored). Label calls can revisit a line many
    // times, so each has a budget of its own from the program's size.
    std::uint64_t characters = 0;
    std::uint64_t characterBudget = UINT64_MAX; // both set by heidenhainSetBudgets
    std::uint64_t pieces = 0;
    std::uint64_t pieceBudget = UINT64_MAX;
    std::string line; // the prepared, upper-cased current line
    double totalTime = 0.0;
    ToolAxisRecord toolAxis{0.0f, 1.0f, 0.0f}; // machine +Z in the stored frame
    bool recomputeAxis = true;
    bool stop = false;
    // Set when a value to be stored (a start marker, a moved corner) is not finite; the line fails.
    bool notFinite = false;
    std::int32_t failingLine = 0;

    bool fail(std::size_t index)
    {
        failingLine = index + 1 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(index + 1);
        return false;
    }
};

// Longest prepared line.
inline constexpr std::size_t kHeidenhainLineMax = 511;
// Pecks one drilling cycle may make for one hole.
inline constexpr std::uint64_t kHeidenhainMaxPecks = 10000;
// Work budgets of one read: at least these, and so much per byte of program text beyond.
inline constexpr std::uint64_t kHeidenhainMinCharacters = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kHeidenhainCharactersPerByte = 4;
inline constexpr std::uint64_t kHeidenhainMinPieces = std::uint64_t{1} << 23;
inline constexpr std::uint64_t kHeidenhainPiecesPerByte = 128;

// Reader flow (heidenhain_reader.cpp).
void heidenhainSplitLines(ProgramReader& r);
bool heidenhainPrepareLine(ProgramReader& r, std::size_t index);
bool heidenhainScanLabels(ProgramReader& r);
bool heidenhainRunLines(ProgramReader& r, std::size_t first, std::size_t end, bool topLevel);
bool heidenhainToolCall(ProgramReader& r, std::size_t index);
bool heidenhainIgnoredLineCheck(const ProgramReader& r);
double heidenhainRadiusAtLine(const ProgramReader& r, std::size_t index);
bool heidenhainAppendSegment(ProgramReader& r, const HhPoint& start, const HhPoint& end, int kind,
                             std::uint32_t sourceId);
bool heidenhainRead(ProgramReader& r);
// Sets the step, character and piece budgets from the split text.
void heidenhainSetBudgets(ProgramReader& r);
// Counts n move pieces; false (failing at the line) once the read has made more than its budget.
bool heidenhainChargePieces(ProgramReader& r, std::size_t index, std::uint64_t n);

// The host's input to one Heidenhain load beside the program text.
struct HeidenhainLoadInput {
    const NamespaceSection* sections = nullptr;
    std::uint64_t sectionCount = 0;
    const std::uint32_t* radiusLines = nullptr;
    const double* radii = nullptr;
    std::uint64_t radiusCount = 0;
    double defaultRadius = 0.0;
};

struct HeidenhainLoadResult {
    bool accepted = false;        // every block was read
    std::int32_t failingLine = 0; // 1-based, 0 when accepted
    std::uint64_t lines = 0;
    std::uint64_t segments = 0;
};

// Reads a program into a fresh path and swaps it in: the read path when every block was accepted,
// an empty one when a block was refused. A failure (allocation included) leaves every part as it was.
HeidenhainLoadResult heidenhainLoad(const ToolpathParts& parts, std::string_view text,
                                    const HeidenhainLoadInput& in);

// Expressions and Q parameters (heidenhain_expression.cpp).
bool parseSignedInt32(std::string_view s, std::size_t& pos, std::int32_t& value);
bool parseUnsignedNumber(std::string_view s, std::size_t& pos, double& value);
bool parseQReference(std::string_view s, std::size_t& pos, QKey& key);
double qParameterValue(const ProgramReader& r, QKey key);
// An optional sign, then a Q parameter or an unsigned number: an axis or datum value.
bool parseSignedValue(const ProgramReader& r, std::string_view s, std::size_t& pos, double& value);
bool heidenhainExpression(const ProgramReader& r, std::string_view s, std::size_t& pos, double& value,
                          int depth = 0);
bool heidenhainAssign(ProgramReader& r, std::size_t index);

// Geometry (heidenhain_geometry.cpp).
bool heidenhainParseWords(ProgramReader& r, std::size_t index, std::size_t pos, MotionWords& w);
bool heidenhainLinearMove(ProgramReader& r, std::size_t index);
bool heidenhainCircle(ProgramReader& r, std::size_t index, std::size_t pos, bool byRadius);
bool heidenhainCircleCentre(ProgramReader& r, std::size_t index);
bool heidenhainPolarCircle(ProgramReader& r, std::size_t index);
bool heidenhainArcPoints(const HhPoint& start, const HhPoint& end, double cx, double cy, bool clockwise,
                         std::vector<HhPoint>& out);
void arcFillPoints(const HhPoint& start, const HhPoint& end, double cx, double cy, double sweep, double a0,
                   double r0, double r1, int count, std::vector<HhPoint>& out);
bool heidenhainStartPhase(ProgramReader& r, const MotionWords& w, const HhPoint& target, bool rapid);
void heidenhainApproachStart(ProgramReader& r);
void heidenhainEnterStartPhase(ProgramReader& r);

// Move emission and radius compensation (heidenhain_move.cpp).
std::uint32_t heidenhainSourceId(ProgramReader& r, std::size_t index);
bool heidenhainMove(ProgramReader& r, std::size_t index, const std::vector<HhPoint>& points, int kind);

// Working plane and drilling cycles (heidenhain_plane.cpp).
HhPoint heidenhainToMachine(const ProgramReader& r, const HhPoint& local);
HhPoint heidenhainToLocal(const ProgramReader& r, const HhPoint& machine);
void heidenhainUpdatePlane(ProgramReader& r);
HhMatrix rotationFromAngles(double a, double b, double c);
HhMatrix matrixProduct3(const HhMatrix& a, const HhMatrix& b);
bool heidenhainCycleDef(ProgramReader& r, std::size_t index);
bool heidenhainPlane(ProgramReader& r, std::size_t index);
bool heidenhainCycleCall(ProgramReader& r, std::size_t index);
bool heidenhainMoveZ(ProgramReader& r, std::size_t index, double z, bool rapid, double feed);

} // namespace velmo
