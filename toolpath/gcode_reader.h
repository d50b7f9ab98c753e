// The ISO G-code reader: turns program text into path segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolpath/arc_chords.h"
#include "toolpath/gcode_words.h"
#include "toolpath/path_data.h"
#include "toolpath/path_model.h"
#include "toolpath/reader_settings.h"

namespace velmo {

// Diagnostic codes the reader writes into PathDiagnostic.code.
inline constexpr std::int32_t kDiagArcNotBuilt = 2;
inline constexpr std::int32_t kDiagSegmentLimit = 3;
inline constexpr std::int32_t kDiagNotFinite = 4;
inline constexpr std::int32_t kDiagUnsupportedG = 1000; // + the G number

// Limits that keep one cycle block from running away.
inline constexpr int kMaxCyclePecks = 10000;
inline constexpr double kMaxCycleRepeats = 10000;

// Side data of an arc move handed to the compensation step.
struct ArcInfo {
    double centreFirst = 0;
    double centreSecond = 0;
    bool clockwise = false;
};

// The part of the modal state that follows compensated moves from one to the next.
struct CompensationChain {
    bool previousCompensated = false;
    int previousPlane = 17;
    int previousCode = 0;
    ArcPoint previousStart{0, 0, 0};
    ArcPoint previousEnd{0, 0, 0};
};

// State of the control during one read.
struct GcodeModalState {
    int motion = 0;
    int plane = 17;
    double scale = 1.0;
    bool absolute = true;
    int compensation = 0;
    bool compensationStart = false;
    double compensationRadius = 0;

    // Canned cycle.
    int cycle = 0;
    double cycleR = 0;      // R word, scaled
    double cycleBottom = 0; // drilling-axis word, scaled
    double cyclePeck = 0;
    double cycleDwell = 0; // P, milliseconds
    double cycleInitial = 0;
    bool returnToInitial = true;

    double feed = 1000.0;
    std::int64_t currentTool = -1;
    std::int64_t lastTTool = -1;
    bool tWordChangesTool = true;

    ArcPoint position{0, 0, 0};
    bool positioningPending = true;
    bool startPointRecorded = false;
    bool axisKnown[3] = {false, false, false};
    std::int64_t startPointSlot = -1;

    CompensationChain chain;

    std::uint64_t lines = 0;
    std::uint64_t arcs = 0;
    std::uint64_t diagnostics = 0;
};

struct GcodeReadCounts {
    std::uint64_t lines = 0;
    std::uint64_t arcs = 0;
    std::uint64_t diagnostics = 0;
};

// Reads the text into the path (which the caller has emptied or keeps for appending).
// segmentLimit lowers the store's segment bound for this read (tests reach the bound with it).
GcodeReadCounts gcodeInterpret(PathData& path, const ReaderSettings& reader, const char* text, std::size_t length,
                               std::uint32_t nameSpace, bool inch, double defaultRadius,
                               std::uint64_t segmentLimit = UINT64_MAX);

// What a G-code load read and added.
struct GcodeLoadResult {
    GcodeReadCounts counts;
    std::uint64_t segmentsAdded = 0;
};

// Reads a program into a path built beside the model's (a copy of it when appending) and swaps it in
// once read whole; then forgets the host's radius changes and tool rule, which served this read only.
// A failure (allocation included) leaves every part as it was.
GcodeLoadResult gcodeLoad(const ToolpathParts& parts, const char* text, std::size_t length, std::uint32_t nameSpace,
                          bool inch, bool append, double defaultRadius);

// Whether an M6 stands anywhere outside comments.
bool programHasM6(const char* text, std::size_t length);

// The comment groups of one line, parentheses included, and everything from its first ";" on.
std::string blockCommentText(const char* line, std::size_t length);

// One read in progress. Split over the reader, its canned cycles and its compensation step.
class GcodeInterpreter {
public:
    GcodeInterpreter(PathData& path, const ReaderSettings& reader, std::uint32_t nameSpace, bool inch,
                     double defaultRadius, std::uint64_t segmentLimit);

    GcodeReadCounts run(const char* text, std::size_t length);

    // Emits a line or arc move from the current position through the programmed points.
    void gcodeCompensatedMove(const std::vector<ArcPoint>& points, std::uint32_t color, std::uint32_t sourceId,
                              const ArcInfo* arc);
    // One move outside compensation (cycles); also serves the start point logic.
    void gcodeMoveTo(const ArcPoint& point, bool feed, double extraSeconds);
    // Records an arc the path follows in the XY plane: segments from first to the current end.
    void addArcMark(std::uint64_t first, double cx, double cy, double radius);
    // Writes the attributes, times and tool totals of the segments from first to the last one.
    void gcodeApplyAttributes(std::uint64_t first, int kind, int compensation, double extraSeconds);

private:
    // What a block may have to take back when the store refuses one of its segments.
    struct BlockMark {
        std::uint64_t segments = 0;
        std::size_t times = 0;
        std::size_t arcMarks = 0;
        double elapsed = 0;
        std::int64_t tool = -1;
        double toolSeconds = 0;
        double toolLength = 0;
        PathVertex lastEnd{}; // end vertex and time of the last segment before the block (corner trims move them)
        float lastTime = 0;
        // The modal state as the block's move began (its position, compensation chain and start point
        // slot), which a skipped block gives back.
        GcodeModalState state;
        std::size_t startPoints = 0;
        PathVertex slotPoint{};
        double lastTimeDivisor = 1000.0;
    };

    void readLine(const char* line, std::size_t length);
    void applyGWord(double value);
    void cycleBlock();
    void moveBlock();
    void recordStartPoint(const ArcPoint& point);
    void recordSkip(std::int32_t code);
    void cancelCycle();
    int drillAxis() const;
    BlockMark markBlock() const;
    void stopAtBound(const BlockMark& mark);
    // Takes back everything the block stored and the modal state it moved.
    void undoBlock(const BlockMark& mark);
    // Skips a block whose result would not be finite: nothing of it stays, the read goes on.
    void skipNotFinite(const BlockMark& mark);
    bool cyclePecksFit(double rLevel, double bottom, double direction) const;
    struct CyclePlan;
    template <class Move>
    void cycleRepeat(const CyclePlan& plan, const ArcPoint& position, Move&& move);
    // Room left under the read's segment bound.
    std::uint64_t segmentRoom() const;
    // Refuses the block at once, before any of its segments is made: the read stops at it.
    void refuseAtBound();
    void trimLastSegment(const ArcPoint& x);
    bool append(const ArcPoint& start, const ArcPoint& end, std::uint32_t color, std::uint32_t sourceId);
    std::uint32_t toolHash();

    PathData& path_;
    const ReaderSettings& reader_;
    GcodeModalState s_;
    std::uint32_t nameSpace_;
    double defaultRadius_;
    std::uint64_t segmentLimit_;
    std::uint32_t sourceId_ = 0;
    std::size_t radiusCursor_ = 0;

    // Per line.
    GcodeWordTable words_;
    bool skipBlock_ = false;
    std::int32_t skipCode_ = 0;
    bool toolChangeBlock_ = false;
    bool lineHadMotionWord_ = false;
    bool lineHadCycleWord_ = false;
    bool cycleActivated_ = false; // a cycle word found no cycle active
    bool moveCompensationStart_ = false;
    const char* lineText_ = nullptr;
    std::size_t lineLength_ = 0;

    // Time at the end of the last segment, kept in double so that long programs keep short moves.
    double elapsed_ = 0;
    // The divisor (feed or rapid rate) the last segment's time was computed with.
    double lastTimeDivisor_ = 1000.0;
    // Set when the store refused a segment at its bound; the read stops at this block.
    bool storeFull_ = false;
    bool stop_ = false;
    // Set when the block in progress would store a value that is not finite; it is then skipped whole.
    bool blockNotFinite_ = false;

    std::int64_t hashTool_ = -2;
    std::uint32_t hashValue_ = 0;

    std::vector<ArcPoint> points_;
    std::vector<double> lengths_;
};

} // namespace velmo
