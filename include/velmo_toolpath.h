/* velmo_toolpath_opengl_v91: the toolpath model with its NC readers (ISO G-code, Siemens dialect,
 * Heidenhain plain language), the GL layer with the GPU stock, and the toolpath view that draws
 * into the host's OpenGL context.
 *
 * Threads: the library starts no thread. Every entry point that takes a ToolpathView holds the
 * view's one mutex while it reads or changes the view, except tp_create and tp_destroy, so calls
 * on one view from several threads are serialised; no entry point calls back into the host. The
 * entry points without a view (tp_unreadable_*, tp_hsv_color, tp_turbo_color) and the tp_dexel_*
 * family take no view lock. GL work runs on the calling thread in the context current there and
 * needs a GL 4.3 compatibility context; the library never creates or changes a context, and
 * tp_render leaves the host's GL state as it was.
 * Ownership: the host makes and frees a view with tp_create/tp_destroy; destroying null does
 * nothing. tp_destroy deletes the view's GL objects only while a GL context is current on the
 * calling thread; otherwise they are left to their context. The host owns every array it passes
 * in or receives: the view copies what it keeps and holds no pointer to host memory after a call
 * returns. The text of tp_dexel_error belongs to the library and to the calling thread, and stays
 * valid until the next call into the library on that thread.
 * Failures: a null view, a null required pointer, a non-finite number or an argument out of range
 * gives the failure answer (0, -1, an empty count, or NaN) and changes nothing. Every load
 * (tp_set_gcode, tp_set_siemens, tp_set_heidenhain, the raw segment input) is built aside and
 * swapped in only when it succeeds: on any failure, allocation failure included, the view is as it
 * was. The G-code reader never refuses a program as a whole: an unsupported block or an arc that
 * cannot be built is skipped or drawn straight and reported as a diagnostic, and so is a block whose
 * points or times would not be finite: nothing a read stores is infinite or NaN. A Siemens program is
 * refused at its first untranslatable line (tp_unreadable_siemens_line names it); a Heidenhain
 * program refused at a line reports the line in failingLine and leaves an empty path. Only the
 * dexel family keeps an error text (tp_dexel_error, per thread, cleared at the start of
 * tp_dexel_warm_shaders); everything else answers with its result alone. Nothing is logged.
 * Conventions: the view keeps its geometry Y-up: a machine point (x, y, z) is stored as
 * (x, z, -y). The NC readers convert on the way in; raw segments, start points, copy-out, bounds
 * and the camera use the stored frame. Lengths are millimetres, times seconds, feeds per minute;
 * colours are 0xRRGGBBAA. */
#ifndef VELMO_TOOLPATH_H
#define VELMO_TOOLPATH_H

#include <stddef.h>
#include <stdint.h>

#include "velmo_export.h"

#ifdef __cplusplus
#define VELMO_TP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VELMO_TP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The toolpath object: an opaque handle made by tp_create and freed by tp_destroy. */
typedef struct ToolpathView ToolpathView;

/* One raw segment in the stored frame (Y up): start point, then end point. */
typedef struct SegmentCoords {
    float start[3];
    float end[3];
} SegmentCoords;
VELMO_TP_STATIC_ASSERT(sizeof(SegmentCoords) == 24, "SegmentCoords size");
VELMO_TP_STATIC_ASSERT(offsetof(SegmentCoords, start) == 0, "SegmentCoords.start");
VELMO_TP_STATIC_ASSERT(offsetof(SegmentCoords, end) == 12, "SegmentCoords.end");

/* Unit tool axis of one segment, stored frame. */
typedef struct ToolAxisRecord {
    float x;
    float y;
    float z;
} ToolAxisRecord;
VELMO_TP_STATIC_ASSERT(sizeof(ToolAxisRecord) == 12, "ToolAxisRecord size");
VELMO_TP_STATIC_ASSERT(offsetof(ToolAxisRecord, x) == 0, "ToolAxisRecord.x");
VELMO_TP_STATIC_ASSERT(offsetof(ToolAxisRecord, y) == 4, "ToolAxisRecord.y");
VELMO_TP_STATIC_ASSERT(offsetof(ToolAxisRecord, z) == 8, "ToolAxisRecord.z");

/* Inclusive range of source ids (namespace in the top 8 bits, line or block in the low 24). */
typedef struct SourceRange {
    uint32_t first;
    uint32_t last;
} SourceRange;
VELMO_TP_STATIC_ASSERT(sizeof(SourceRange) == 8, "SourceRange size");
VELMO_TP_STATIC_ASSERT(offsetof(SourceRange, first) == 0, "SourceRange.first");
VELMO_TP_STATIC_ASSERT(offsetof(SourceRange, last) == 4, "SourceRange.last");

/* A reader diagnostic: one of the TP_DIAG_ codes below. */
typedef struct PathDiagnostic {
    uint32_t sourceId;
    int32_t code;
} PathDiagnostic;
VELMO_TP_STATIC_ASSERT(sizeof(PathDiagnostic) == 8, "PathDiagnostic size");
VELMO_TP_STATIC_ASSERT(offsetof(PathDiagnostic, sourceId) == 0, "PathDiagnostic.sourceId");
VELMO_TP_STATIC_ASSERT(offsetof(PathDiagnostic, code) == 4, "PathDiagnostic.code");

/* What one program load did. */
typedef struct LoadSummary {
    uint64_t linesRead;
    uint64_t segmentsAdded;
    uint64_t arcsBuilt;
    uint64_t diagnosticsAdded;
} LoadSummary;
VELMO_TP_STATIC_ASSERT(sizeof(LoadSummary) == 32, "LoadSummary size");
VELMO_TP_STATIC_ASSERT(offsetof(LoadSummary, linesRead) == 0, "LoadSummary.linesRead");
VELMO_TP_STATIC_ASSERT(offsetof(LoadSummary, segmentsAdded) == 8, "LoadSummary.segmentsAdded");
VELMO_TP_STATIC_ASSERT(offsetof(LoadSummary, arcsBuilt) == 16, "LoadSummary.arcsBuilt");
VELMO_TP_STATIC_ASSERT(offsetof(LoadSummary, diagnosticsAdded) == 24, "LoadSummary.diagnosticsAdded");

/* Display settings records. Colours are 0xRRGGBBAA. */
typedef struct JobColorRange {
    uint32_t first; /* source ids, inclusive */
    uint32_t last;
    uint32_t color;
} JobColorRange;
VELMO_TP_STATIC_ASSERT(sizeof(JobColorRange) == 12, "JobColorRange size");
VELMO_TP_STATIC_ASSERT(offsetof(JobColorRange, last) == 4, "JobColorRange.last");
VELMO_TP_STATIC_ASSERT(offsetof(JobColorRange, color) == 8, "JobColorRange.color");

typedef struct ToolColorRecord {
    uint32_t toolHash;
    uint32_t color;
} ToolColorRecord;
VELMO_TP_STATIC_ASSERT(sizeof(ToolColorRecord) == 8, "ToolColorRecord size");
VELMO_TP_STATIC_ASSERT(offsetof(ToolColorRecord, color) == 4, "ToolColorRecord.color");

typedef struct PathChannelRecord {
    int32_t sourceNamespace;
    int32_t channel;
} PathChannelRecord;
VELMO_TP_STATIC_ASSERT(sizeof(PathChannelRecord) == 8, "PathChannelRecord size");
VELMO_TP_STATIC_ASSERT(offsetof(PathChannelRecord, channel) == 4, "PathChannelRecord.channel");

/* Per-segment attributes: kind, tool-name hash, namespace, feed, compensation, plane. */
typedef struct PathStyleRecord {
    int32_t kind;
    int32_t toolHash;
    int32_t sourceNamespace;
    int32_t feed;
    int32_t compensation;
    int32_t plane;
} PathStyleRecord;
VELMO_TP_STATIC_ASSERT(sizeof(PathStyleRecord) == 24, "PathStyleRecord size");
VELMO_TP_STATIC_ASSERT(offsetof(PathStyleRecord, toolHash) == 4, "PathStyleRecord.toolHash");
VELMO_TP_STATIC_ASSERT(offsetof(PathStyleRecord, sourceNamespace) == 8, "PathStyleRecord.sourceNamespace");
VELMO_TP_STATIC_ASSERT(offsetof(PathStyleRecord, feed) == 12, "PathStyleRecord.feed");
VELMO_TP_STATIC_ASSERT(offsetof(PathStyleRecord, compensation) == 16, "PathStyleRecord.compensation");
VELMO_TP_STATIC_ASSERT(offsetof(PathStyleRecord, plane) == 20, "PathStyleRecord.plane");

/* Object lifetime. */
VELMO_API ToolpathView* tp_create(void);
VELMO_API void tp_destroy(ToolpathView* view);

/* Raw segment input and copy-out (stored frame, except the translation offset). */
VELMO_API int tp_set_segments(ToolpathView* view, const SegmentCoords* segments, const uint32_t* colors,
                              const uint32_t* sourceIds, uint64_t count);
VELMO_API int tp_set_segment_times(ToolpathView* view, const float* times, uint64_t count);
VELMO_API int tp_set_segment_retracts(ToolpathView* view, const uint8_t* flags, uint64_t count);
VELMO_API int tp_set_start_points(ToolpathView* view, const float* points, uint64_t count);
VELMO_API int tp_translate_program(ToolpathView* view, const double offset[3]);
VELMO_API int tp_copy_program(ToolpathView* view, SegmentCoords* coords, ToolAxisRecord* axes, uint32_t* sourceIds,
                              int32_t* kinds, uint32_t* toolHashes, float* feeds, double* distances,
                              uint64_t capacity);
VELMO_API uint64_t tp_copy_segments(ToolpathView* view, SegmentCoords* coords, uint32_t* sourceIds,
                                    uint64_t capacity);
VELMO_API void tp_bounds(ToolpathView* view, float out[6]);

/* Colour maps (0xRRGGBBAA): hue in turns, saturation and value 0..1; the Turbo map over t in 0..1. */
VELMO_API uint32_t tp_hsv_color(double h, double s, double v);
VELMO_API uint32_t tp_turbo_color(double t);

/* Statistics of the path (machine frame, seconds, length per minute): entry i at byte offset 8 i.
   0 blocks, 1 segments, 2 total length, 3 rapid / 4 feed / 5 arc blocks, 6 tool changes,
   7 rapid / 8 feed / 9 arc / 10 total seconds, 11-13 minimum, 14-16 maximum, 17-19 extent,
   20-22 first point, 23-25 last point, 26 rapid length, 27 cutting length, 28 zero-length blocks,
   29 mean and 30 highest cutting rate, 31 diagnostics, 32 longest rapid block,
   33 longest cutting block, 34 diagnostics of code 2, 35 other diagnostics, 36 zero-length blocks. */
typedef struct PathStatistics {
    double values[37];
} PathStatistics;
VELMO_TP_STATIC_ASSERT(sizeof(PathStatistics) == 296, "PathStatistics size");

/* Queries on the loaded path. */
VELMO_API int tp_statistics(ToolpathView* view, int32_t visibleOnly, PathStatistics* out);
VELMO_API double tp_total_length(ToolpathView* view);
VELMO_API int tp_position_at_distance(ToolpathView* view, double distance, float out[3]);
VELMO_API uint32_t tp_source_at_distance(ToolpathView* view, double distance);
VELMO_API int tp_tool_axis_at_distance(ToolpathView* view, double distance, float out[3]);
VELMO_API double tp_adjacent_block_distance(ToolpathView* view, double distance, int32_t direction);
VELMO_API double tp_namespace_start_distance(ToolpathView* view, int32_t nameSpace);
VELMO_API double tp_namespace_time(ToolpathView* view, int32_t nameSpace);
VELMO_API uint64_t tp_tool_count(ToolpathView* view);
VELMO_API int tp_tool_info(ToolpathView* view, uint64_t index, char* name, uint64_t nameCapacity, char* description,
                           uint64_t descriptionCapacity, double* diameter);
VELMO_API int tp_tool_metrics(ToolpathView* view, uint64_t index, double out[2]);
VELMO_API uint64_t tp_diagnostic_count(ToolpathView* view);
VELMO_API int tp_diagnostic(ToolpathView* view, uint64_t index, uint32_t* sourceId, int32_t* code);
VELMO_API uint64_t tp_skipped_range_count(ToolpathView* view);
VELMO_API int tp_skipped_range(ToolpathView* view, uint64_t index, uint32_t* first, uint32_t* last);
VELMO_API uint64_t tp_arc_marks(ToolpathView* view, uint64_t (*segments)[2], double (*geometry)[3],
                                uint64_t capacity);
VELMO_API int tp_cutting_z_range(ToolpathView* view, float out[2]);
/* Colour mode, low and high of the colour scale. */
VELMO_API int tp_path_color_scale(ToolpathView* view, float out[3]);
/* playedFirst, playedEnd, ghostFirst, ghostEnd, partly played pairs; 1 while the playback view is on. */
VELMO_API int tp_playback_view_ranges(ToolpathView* view, uint64_t out[5]);
VELMO_API uint64_t tp_visible_segments(ToolpathView* view);
VELMO_API uint64_t tp_highlight_segments(ToolpathView* view);
VELMO_API uint64_t tp_direction_arrow_count(ToolpathView* view);

/* Display, colour and visibility settings. */
VELMO_API void tp_set_background_color(ToolpathView* view, float r, float g, float b);
VELMO_API void tp_set_background_gradient(ToolpathView* view, float topR, float topG, float topB, float bottomR,
                                          float bottomG, float bottomB, int on);
VELMO_API void tp_set_camera_projection(ToolpathView* view, int perspective);
VELMO_API void tp_set_line_width(ToolpathView* view, float width);
VELMO_API void tp_set_view_options(ToolpathView* view, int showTool, int showPointMarks, int showDirectionArrows);
VELMO_API void tp_set_path_color_mode(ToolpathView* view, int mode);
VELMO_API void tp_set_job_colors(ToolpathView* view, const JobColorRange* ranges, uint64_t count);
VELMO_API void tp_set_tool_colors(ToolpathView* view, const ToolColorRecord* records, uint64_t count);
VELMO_API void tp_set_height_band_spacing(ToolpathView* view, float spacing);
VELMO_API void tp_set_path_channels(ToolpathView* view, const PathChannelRecord* records, uint64_t count);
VELMO_API int tp_set_path_styles(ToolpathView* view, const PathStyleRecord* records, uint64_t count);
VELMO_API void tp_set_motion_visibility(ToolpathView* view, int rapid, int feed, int arc);
VELMO_API void tp_set_retract_visibility(ToolpathView* view, int show);
VELMO_API void tp_set_source_visibility_ranges(ToolpathView* view, const uint32_t* firsts, const uint32_t* lasts,
                                               uint64_t count, int on);
VELMO_API void tp_set_path_slices(ToolpathView* view, int sliceOn, float z1, float z2, int fractionOn,
                                  double fractionLow, double fractionHigh);
VELMO_API void tp_set_playback_view(ToolpathView* view, uint32_t mode, double position, double trail);
VELMO_API void tp_set_trail(ToolpathView* view, int on, double position, double trail);
VELMO_API void tp_set_highlight_ranges(ToolpathView* view, const int32_t* namespaces, const uint32_t* firsts,
                                       const uint32_t* lasts, uint64_t count);
VELMO_API void tp_set_highlight_sources(ToolpathView* view, const uint32_t* sourceIds, uint64_t count);

/* Diagnostic codes of the readers (PathDiagnostic.code). */
#define TP_DIAG_ARC_NOT_BUILT 2    /* an arc that could not be built, drawn as one straight segment */
#define TP_DIAG_SEGMENT_LIMIT 3    /* the path reached its segment bound: the read stopped at this block */
#define TP_DIAG_NOT_FINITE 4       /* a block skipped whole: a point or time it would store is not a finite float */
#define TP_DIAG_UNSUPPORTED_G 1000 /* plus n: a block skipped for the unsupported G code n (or canned cycle n) */

/* ISO G-code load. namespace 0..255 goes into the top byte of every source id; inch scales the program by
   25.4 until G21; append keeps the path and adds to it; radius is the cutter compensation radius. */
VELMO_API int tp_set_gcode(ToolpathView* view, const char* text, uint64_t length, int32_t nameSpace, int32_t inch,
                           int32_t append, double defaultRadius, LoadSummary* summary);
/* Compensation radii by line for the next load only (sorted by line; a negative radius restores the default). */
VELMO_API void tp_set_gcode_radii(ToolpathView* view, const uint32_t* lines, const double* radii, uint64_t count);
/* Which M codes (and whether T words) change the tool in the next load only. */
VELMO_API void tp_set_tool_rule(ToolpathView* view, int32_t enable, const double* mCodes, uint64_t count,
                                int32_t tWord);
/* First unreadable line (from 1) of a G-code text, 0 when all are readable; and every unreadable line:
   answers their count and writes the first min(count, capacity) line numbers (none for a null buffer). */
VELMO_API int32_t tp_unreadable_gcode_line(const char* text, uint64_t length);
VELMO_API uint64_t tp_unreadable_gcode_lines(const char* text, uint64_t length, uint32_t* lines, uint64_t capacity);

/* Siemens dialect: translated line by line into G-code, checked, then loaded as tp_set_gcode does.
 * Answers 0 without touching the view or the summary when a line cannot be translated or checked. */
VELMO_API int tp_set_siemens(ToolpathView* view, const char* text, uint64_t length, int32_t nameSpace, int32_t inch,
                             int32_t append, double defaultRadius, LoadSummary* summary);
/* Number (from 1) of the first unreadable line of a Siemens program, 0 when all are readable. */
VELMO_API int32_t tp_unreadable_siemens_line(const char* text, uint64_t length);

/* The GPU tri-dexel stock: a grid of vertical columns over the stock's XY box (machine frame, Z up), each
   holding up to eight material spans, kept and cut on the GPU in the caller's current GL context. Every
   call that touches GL needs a current context and answers 0 (or null) without one. A stock serves one
   thread at a time; its GL objects belong to the context it was created in and are deleted by
   tp_dexel_destroy only while that context is current. Rejected calls leave the stock as it was. */
typedef struct DexelStock DexelStock;
typedef struct DexelCheckpoint DexelCheckpoint;

/* Null without a current context or when a program fails to build (its log in tp_dexel_error). */
VELMO_API DexelStock* tp_dexel_create(void);
VELMO_API void tp_dexel_destroy(DexelStock* stock);
/* A box stock: nx = ceil((max.x - min.x) / pitch) by ny columns (at most 2097152), each one span from
   min.z to max.z. Discards every cut; after a failure the stock has no grid until an initialise succeeds. */
VELMO_API int tp_dexel_initialize(DexelStock* stock, const float min[3], const float max[3], float pitch);
/* Carves the existing grid to a closed mesh of count triangles (9 floats each), 1 <= count <= 2000000. */
VELMO_API int tp_dexel_initialize_mesh(DexelStock* stock, const float* triangles, size_t count);

/* Cutter profiles: count (<= 64) records of 24 floats (z0, z1, bounding radius, control word: pieces in the
   low 4 bits, linked profile + 1 above; then five pieces zEnd, a, c, r). A table whose links come back to a
   profile is refused. */
VELMO_API int tp_dexel_profiles(DexelStock* stock, const float* records, uint64_t count);
/* Removes the straight sweep of a flat (kind 0) or ball (kind 1) cutter whose tip moves from start to end. */
VELMO_API int tp_dexel_cut(DexelStock* stock, const float start[3], const float end[3], int kind, float diameter,
                           float length);
/* Removes the straight sweep of a profile and of the profiles it links, along a unit tool axis. */
VELMO_API int tp_dexel_cut_profile(DexelStock* stock, const float start[3], const float end[3], int profile,
                                   const float axis[3]);

/* The motion program: count records of 14 floats (start xyz, end xyz, diameter, length, kind 0 flat, 1 ball,
   2 profile, cuts 0/1, tool axis xyz, profile index), at most 40000000, accepted only at distance 0.
   Arcs: 3 floats per motion (centre x, y, radius; NaN centre for a straight motion). Ends: the cumulative
   path distance at each motion's end, non-decreasing. The limit is the motion index the advance stops at. */
VELMO_API int tp_dexel_program(DexelStock* stock, const float* records, size_t count);
VELMO_API int tp_dexel_program_arcs(DexelStock* stock, const float* arcs, size_t count);
VELMO_API int tp_dexel_program_ends(DexelStock* stock, const double* ends, size_t count);
VELMO_API double tp_dexel_length(DexelStock* stock);
VELMO_API void tp_dexel_limit(DexelStock* stock, uint64_t limit);

/* Advances the simulation to a path distance (>= the last one; past the end stops at the end): every
   motion entered is cut from its start to the point reached, queued as sweeps for the catch-up when the
   stock runs the batched cut. out gets the tool tip (x, y, z) and the diameter of the motion concerned.
   Answers 0 when a cut fails: motions completed before it stay completed. tp_dexel_set_cut_skip switches
   the batched cut's skipping of sweeps that pass above the material (on at create). */
VELMO_API int tp_dexel_advance(DexelStock* stock, double distance, float out[4]);
VELMO_API int tp_dexel_set_cut_skip(DexelStock* stock, int on);
/* Applies queued sweeps: budget 0 nothing, all ones everything, else one batch of at most that many cost
   units. pending (optional) gets the sweeps not applied yet, also after a failure; a failed batch stays
   queued. The asynchronous form answers 1 when it submitted a batch, 2 while the batch it would reuse the
   slot of still runs, 3 with nothing to do, 0 on failure; lastGpuMs gets the last batch's GPU time (-1
   before any) and completed the batches finished so far. */
VELMO_API int tp_dexel_catch_up(DexelStock* stock, uint64_t budget, uint64_t* pending);
VELMO_API int tp_dexel_catch_up_async(DexelStock* stock, uint64_t budget, uint64_t* pending, double* lastGpuMs,
                                      uint64_t* completed);
/* Diagnostic counters of the batched cut, 40 words: mode 1 zeroes them and starts measuring, 0 stops, any
   other value only reads; the first min(count, 40) words go to out. Measuring waits for every batch. */
VELMO_API int tp_dexel_measure(DexelStock* stock, int mode, uint64_t* out, int count);
/* GPU times in ms of the advance, the certificates and the trace: last, largest and count for each. */
VELMO_API int tp_dexel_timings(DexelStock* stock, double out[9]);

/* Checkpoints on the GPU: null while the stock reports any fault. A restore needs the same grid and the
   same initial stock; a checkpoint taken after the program was entered needs the same program too. A
   restore whose copy fails leaves the stock faulted (status 8) until a restore or initialise succeeds. */
VELMO_API DexelCheckpoint* tp_dexel_checkpoint(DexelStock* stock);
VELMO_API void tp_dexel_checkpoint_destroy(DexelCheckpoint* checkpoint);
VELMO_API int tp_dexel_restore(DexelStock* stock, const DexelCheckpoint* checkpoint);
/* Read-backs need exactly nx * ny cells: spans as 8 (bottom, top) pairs per column, counts one uint32 per
   column (both or neither), column tops 4 floats per column, top records one int32 per column. status gets
   the error bits: 4 carve overflow, 8 host fault, 16 trace fault. */
VELMO_API int tp_dexel_read(DexelStock* stock, float* spans, uint32_t* counts, size_t cells, int32_t* status);
VELMO_API int tp_dexel_read_column_tops(DexelStock* stock, float* tops, size_t cells);
VELMO_API int tp_dexel_read_side(DexelStock* stock, int index, float* spans, uint32_t* counts, size_t cells);
/* Tri-dexel side grids: columns along X (index 0, cross axes Y and Z) and along Y (index 1, cross axes Z
   and X) over the stock box at the grid's pitch, cut with every sweep. The switch takes effect at the next
   tp_dexel_initialize. tp_dexel_side_grid answers 0 while the side grids are not there; out gets the
   columns along the two cross axes, box (when given) the side grid's min[3] then max[3] in its own axis
   order. Read the columns with tp_dexel_read_side. */
VELMO_API int tp_dexel_set_tri_dexel(DexelStock* stock, int on);
VELMO_API int tp_dexel_side_grid(DexelStock* stock, int index, int out[2], float box[6]);
VELMO_API int tp_dexel_read_top_records(DexelStock* stock, int32_t* records, size_t cells);
VELMO_API int tp_dexel_status(DexelStock* stock, int32_t* status);
VELMO_API int tp_dexel_soft_faults(DexelStock* stock, uint32_t* count);
/* Fault origin (x, y, z, reason) and direction (x, y, z, 0) of the first trace fault. */
VELMO_API int tp_dexel_surface_fault(DexelStock* stock, float* record);

/* Draw choice switches the probes depend on. tp_dexel_set_baked needs a grid; switching on needs the
   top-record buffer (0 and the baked draw off otherwise). tp_dexel_set_draw_pending sets the largest number
   of queued cut records that a draw or the column tops apply first. */
VELMO_API int tp_dexel_set_baked(DexelStock* stock, int on);
VELMO_API int tp_dexel_set_draw_pending(DexelStock* stock, uint64_t count);

/* Drawing the stock into the current framebuffer with the host's fixed-function matrices. 1 when a path
   drew; 0 for a null stock, no grid, no current context, a failed catch-up or a failed path. The path is
   the analytic trace, or with the baked draw on the surface mesh or the raster columns, chosen by the
   trace's measured cost when tp_dexel_set_surface_choice switched the choice on; column boxes while the
   trace cannot show the stock (after an immediate cut). */
VELMO_API int tp_dexel_draw(DexelStock* stock);
/* mode bit 0: baked draw with automatic choice (needs the top-record buffer), bit 1: trace while no
   timing is known, bit 2: the raster columns may be chosen. low and high: trace milliseconds below which
   the trace is kept and above which the baked paths are taken; pixels: the on-screen column size from
   which the trace is kept between them. 0 and nothing changed for mode > 7, low < 0, high < low or
   pixels <= 0. */
VELMO_API int tp_dexel_set_surface_choice(DexelStock* stock, unsigned mode, float low, float high, float pixels);
/* The camera is moving: the trace draws at an adaptive reduced size, or as column boxes when slow. */
VELMO_API void tp_dexel_set_interactive(DexelStock* stock, int on);
/* scale > 0 fixes the interactive render scale (1 or more: full size); other values leave it adaptive. */
VELMO_API void tp_dexel_force_lod(DexelStock* stock, float scale);
/* 0: column boxes while the interactive trace is slow; 1: column boxes whenever interactive; other: never. */
VELMO_API void tp_dexel_force_mesh(DexelStock* stock, int mode);
/* Up to six doubles: last path (0 trace or boxes, 1 raster columns, 2 surface mesh), estimated trace ms
   for the current view (-1 unknown), GPU ms per million pixels (-1 unknown), the motion count of that
   measurement, the on-screen column size in pixels and the stock's screen area in pixels. */
VELMO_API int tp_dexel_surface_choice(DexelStock* stock, double* out, int count);
/* The next trace traces every pixel again instead of reusing its pixel cache. */
VELMO_API void tp_dexel_surface_cache_invalidate(DexelStock* stock);
/* Column probe: rays are 6 floats each (start xyz, direction xyz, any non-zero length), 1..65536 of them;
   out gets one float per ray, the distance along the unit direction to the first point inside the columns,
   0 when the start is inside, -1 when none is met within limit (finite, > 0). Needs the baked draw on. */
VELMO_API int tp_dexel_column_probe(DexelStock* stock, const float* rays, uint64_t count, float limit, float* out);
/* Material volume in cubic units; 0 while the stock is faulted (any status bit). */
VELMO_API int tp_dexel_volume(DexelStock* stock, double* out);
/* 1 when the stock can be coloured by its deviation from a target: a stock, a current context and GL
   limits that hold the compare's storage blocks. */
VELMO_API int tp_dexel_stock_compare_available(DexelStock* stock);

/* Surface colour: rgba as floats (base colour and alpha; a colour with a value that is not finite is
   ignored). Colour runs: count pairs (first program record, colour 0xRRGGBBAA), sorted by first record; the
   surface a record shaped takes the colour of the last run starting at or before it, the base colour before
   the first run or for a colour whose alpha byte is 0. Unsorted runs are refused and the old ones stay. */
VELMO_API void tp_dexel_color(DexelStock* stock, const float rgba[4]);
VELMO_API int tp_dexel_color_runs(DexelStock* stock, const uint32_t* runs, uint64_t count);
/* Removal certificates let trace and probe rays skip through removed material; on by default. */
VELMO_API void tp_dexel_certificates_enabled(DexelStock* stock, int on);
/* Surface probes against the exact surface the trace draws: rays as for the column probe (1..65536); out
   gets 8 floats per ray: hit point xyz, found 1/0, normal xyz, fault 1/0. Needs the trace to show the stock
   (no cut outside the program since the last initialise or restore). The _at form probes the surface that
   the first motions whole motions of the program leave, and leaves the stock as it was. */
VELMO_API int tp_dexel_surface_probe(DexelStock* stock, const float* rays, uint64_t count, float* out);
VELMO_API int tp_dexel_surface_probe_at(DexelStock* stock, const float* rays, uint64_t count, float* out,
                                        uint64_t motions);
/* Surface mesh of the stock, extracted on the GPU in 64 x 64-column chunks at four levels of detail (lattice
   stride 1, 2, 4, 8 columns). Mode 0..14 with (mode & 3) <= 2: bits 0-1 kind (0 off, 1 built once the stock
   has been still, 2 built at once), bit 2 turns the merging of flat runs off, bit 3 the sharp edges. The level
   divisor (1, 2, 4, 8) picks the level that tp_dexel_surface_mesh and the read-backs serve. LOD thresholds in
   pixels (still, moving), both >= 0. Patching: a budget in milliseconds per frame (>= 0) and 2..256 patches a
   level may hold. */
VELMO_API int tp_dexel_set_surface_mesh(DexelStock* stock, int mode);
VELMO_API int tp_dexel_set_surface_mesh_level(DexelStock* stock, int divisor);
VELMO_API int tp_dexel_set_surface_mesh_lod(DexelStock* stock, float still, float moving);
VELMO_API int tp_dexel_set_surface_mesh_patches(DexelStock* stock, float milliseconds, int count);
/* type 0 reports, 1 builds the level unless current, 2 patches its dirty chunks (or builds it), 3 rebuilds;
   types 1-3 apply the queued cuts first. values (optional) gets min(count, 19) doubles: counted lattice quads,
   vertices, build ms, builds, hash slots, side grids, GPU bytes of all levels, current, live quads, a draw
   would build, drawn divisor, quads drawn, deviations present, deviation ms, patches, dirty chunks, updates,
   last update ms, last update chunks. A failed build or patch answers 0 with the level unchanged. */
VELMO_API int tp_dexel_surface_mesh(DexelStock* stock, int type, double* values, int count);
/* Copies the level: vertices (report index 1) as x, y, z and the top record's int bits (-1 for none), normals
   as octahedral codes (two snorm16, x low), quads (index 8) as four int32 vertex indices, counter-clockwise
   seen from outside. Each output is optional; the counts must match exactly. */
VELMO_API int tp_dexel_read_surface_mesh(DexelStock* stock, float* positions, uint32_t* normals, uint64_t vertices,
                                         int32_t* indices, uint64_t quads);
/* One float per vertex, in the order of tp_dexel_read_surface_mesh: the signed distance to the compare target,
   positive outside the part (material left), negative inside, at most twice the larger of tolerance and coarse
   step in size. 0 for a level built without compare or a vertex count that differs. */
VELMO_API int tp_dexel_read_surface_mesh_deviations(DexelStock* stock, float* out, uint64_t vertices);

/* GPU shader warm-up and the calling thread's error text of the dexel family. */
VELMO_API int tp_dexel_warm_shaders(int mask);
VELMO_API int tp_dexel_warm_shader_count(void);
VELMO_API const char* tp_dexel_error(void);

/* Heidenhain programs. A program line inside a section gets the source id
   namespace << 24 | (line - firstLine + 1); a line in no section draws nothing. */
typedef struct NamespaceSection {
    uint32_t firstLine; /* 1-based, inclusive */
    uint32_t lastLine;
    uint32_t sourceNamespace;
} NamespaceSection;
VELMO_TP_STATIC_ASSERT(sizeof(NamespaceSection) == 12, "NamespaceSection size");
VELMO_TP_STATIC_ASSERT(offsetof(NamespaceSection, firstLine) == 0, "NamespaceSection.firstLine");
VELMO_TP_STATIC_ASSERT(offsetof(NamespaceSection, lastLine) == 4, "NamespaceSection.lastLine");
VELMO_TP_STATIC_ASSERT(offsetof(NamespaceSection, sourceNamespace) == 8, "NamespaceSection.sourceNamespace");

/* Tool-change position (machine coordinates) that the tool takes after each TOOL CALL. */
typedef struct ApproachRecord {
    double x;
    double y;
    double z;
} ApproachRecord;
VELMO_TP_STATIC_ASSERT(sizeof(ApproachRecord) == 24, "ApproachRecord size");
VELMO_TP_STATIC_ASSERT(offsetof(ApproachRecord, x) == 0, "ApproachRecord.x");
VELMO_TP_STATIC_ASSERT(offsetof(ApproachRecord, y) == 8, "ApproachRecord.y");
VELMO_TP_STATIC_ASSERT(offsetof(ApproachRecord, z) == 16, "ApproachRecord.z");

VELMO_API int32_t tp_set_heidenhain(ToolpathView* view, const char* text, uint64_t length,
                                    const NamespaceSection* sections, uint64_t sectionCount,
                                    const uint32_t* radiusLines, const double* radii, uint64_t radiusCount,
                                    double defaultRadius, LoadSummary* summary, int32_t* failingLine);
VELMO_API void tp_set_heidenhain_approach(ToolpathView* view, int32_t enable, const ApproachRecord* record,
                                          const int32_t* toolNumbers, const double* values, uint64_t count);

/* Frame render into the context current on the calling thread, viewport (0, 0, width, height). Camera:
   angles about Y, X and Z in degrees (applied Z, then X, then Y), the visible height at the target in
   path units, and the target in the stored frame. The host's GL state is left as it was. */
VELMO_API void tp_render(ToolpathView* view, int width, int height, float angleY, float angleX, float angleZ,
                         float distance, float targetX, float targetY, float targetZ);

/* Mesh input: position and normal in the machine frame, three vertices per triangle, no index list. */
typedef struct MeshInputVertex {
    float x;
    float y;
    float z;
    float nx;
    float ny;
    float nz;
} MeshInputVertex;
VELMO_TP_STATIC_ASSERT(sizeof(MeshInputVertex) == 24, "MeshInputVertex size");
VELMO_TP_STATIC_ASSERT(offsetof(MeshInputVertex, x) == 0, "MeshInputVertex.x");
VELMO_TP_STATIC_ASSERT(offsetof(MeshInputVertex, nx) == 12, "MeshInputVertex.nx");

/* Machine meshes (colour 0xRRGGBBAA; transforms are 12 floats, row-major 3 x 4, machine frame). */
VELMO_API int tp_add_machine_mesh(ToolpathView* view, const MeshInputVertex* vertices, uint64_t count,
                                  uint32_t color);
VELMO_API void tp_clear_machine_meshes(ToolpathView* view);
VELMO_API void tp_set_machine_selected(ToolpathView* view, int index, int flag);
VELMO_API void tp_set_machine_transform(ToolpathView* view, int index, const float* matrix);
VELMO_API void tp_set_machine_visible(ToolpathView* view, int flag);
VELMO_API void tp_set_fixture_transform(ToolpathView* view, const float* matrix, int flag);

/* Picking. tp_pick finds the shown path segment nearest to the mouse (pixels, origin at the top left)
   within radius pixels, with the camera of tp_render, and answers its source id (0 for none). Sizes
   above 16384 pixels, non-finite camera values or radius and a distance of 0 or below are rejected
   (0, the last pick kept). */
VELMO_API uint32_t tp_pick(ToolpathView* view, int mouseX, int mouseY, int width, int height, float angleY,
                           float angleX, float angleZ, float distance, float targetX, float targetY, float targetZ,
                           float radius);

/* The block of the last pick, machine frame. Arc fields are NaN unless a circle was fitted. */
typedef struct PickInfo {
    double blockStart[3];
    double blockEnd[3];
    double delta[3]; /* end minus start */
    double length;   /* sum of the block's segment lengths */
    double arcCentre[3];
    double arcRadius;
    double arcDiameter;
    double arcSweep;       /* degrees, negative clockwise */
    double arcStartAngle;  /* degrees */
    double angleXY;        /* chord angle in XY, degrees; with a fitted circle the arc's end angle */
    double angleXZ;        /* chord angle in XZ, degrees */
    double angleYZ;        /* chord angle in YZ, degrees */
    double blockTime;      /* seconds */
    double cumulativeTime; /* seconds at the block's end */
} PickInfo;
VELMO_TP_STATIC_ASSERT(sizeof(PickInfo) == 22 * sizeof(double), "PickInfo size");
VELMO_TP_STATIC_ASSERT(offsetof(PickInfo, length) == 9 * sizeof(double), "PickInfo.length");
VELMO_TP_STATIC_ASSERT(offsetof(PickInfo, angleXY) == 17 * sizeof(double), "PickInfo.angleXY");

/* kind: 0 rapid, 1 feed, 2 arc (with a fitted circle 2 clockwise, 3 counter-clockwise); plane 0 or
   17, 18, 19 for an arc block of two or more segments. */
VELMO_API int tp_last_pick_info(ToolpathView* view, PickInfo* info, int* kind, int* plane);
VELMO_API int tp_last_pick_position(ToolpathView* view, float* position); /* stored frame */
VELMO_API int tp_last_pick_snapped(ToolpathView* view);
VELMO_API void tp_clear_pick(ToolpathView* view);
VELMO_API int tp_place_tool_at_last_pick(ToolpathView* view);
/* The tool goes to the end of the last segment with this source id (its 32 bits). */
VELMO_API void tp_place_tool_at_source(ToolpathView* view, int sourceId);

/* Tool display. Positions and axes are in the stored frame. */
typedef struct ToolProfilePoint {
    float radius;
    float position; /* along the tool axis: from the tip (cutter, body) or the holder's base (holder) */
} ToolProfilePoint;
VELMO_TP_STATIC_ASSERT(sizeof(ToolProfilePoint) == 8, "ToolProfilePoint size");

typedef struct ChannelTool {
    float position[3];
    float radius;
    float axis[3];
    float channel; /* channel number, 1 and up */
} ChannelTool;
VELMO_TP_STATIC_ASSERT(sizeof(ChannelTool) == 32, "ChannelTool size");
VELMO_TP_STATIC_ASSERT(offsetof(ChannelTool, axis) == 16, "ChannelTool.axis");

VELMO_API void tp_set_tool_state(ToolpathView* view, float x, float y, float z, float diameter, int placed,
                                 int moving, int32_t state);
VELMO_API void tp_set_tool_axis(ToolpathView* view, float x, float y, float z);
VELMO_API void tp_set_tool_geometry(ToolpathView* view, float cutterLength, float stickOut, float holderDiameter,
                                    float holderLength);
/* Revolved profiles: 2..1024 cutter points, 2..64 body points, 2..256 holder points; other counts
   leave the profile empty (a plain cylinder is drawn). */
VELMO_API void tp_set_tool_profile(ToolpathView* view, const ToolProfilePoint* points, uint64_t count);
VELMO_API void tp_set_tool_body(ToolpathView* view, const ToolProfilePoint* points, uint64_t count);
VELMO_API void tp_set_tool_holder(ToolpathView* view, const ToolProfilePoint* points, uint64_t count);
VELMO_API void tp_set_tool_mount_transform(ToolpathView* view, const float* matrix, int flag);
VELMO_API void tp_set_channel_tools(ToolpathView* view, const ChannelTool* tools, uint64_t count, int moving);

/* GPU voxel stock: an occupancy grid in the machine frame (Z up), voxel (x, y, z) at index
   (z * ny + y) * nx + x, at most 16776960 voxels. Cutter kinds: 0 flat, 1 ball, 2 sphere. */
VELMO_API int tp_gpu_stock_supported(ToolpathView* view);
VELMO_API void tp_gpu_stock_disable(ToolpathView* view);
VELMO_API int tp_gpu_stock_initialize(ToolpathView* view, int nx, int ny, int nz);
VELMO_API int tp_gpu_stock_initialize_mask(ToolpathView* view, int nx, int ny, int nz, const uint8_t* mask,
                                           uint64_t byteCount);
VELMO_API int tp_gpu_stock_dispatch(ToolpathView* view, const float* origin, float voxel, const float* start,
                                    const float* end, int cutterKind, float diameter, float cutterLength);
VELMO_API int tp_gpu_stock_read_count(ToolpathView* view, uint64_t* remaining);
VELMO_API int tp_gpu_stock_read_mask(ToolpathView* view, uint8_t* mask, uint64_t byteCount);
/* The dispatch, then the voxels left; 0 when either step fails. */
VELMO_API uint64_t tp_gpu_stock_remove(ToolpathView* view, const float* origin, float voxel, const float* start,
                                       const float* end, int cutterKind, float diameter, float cutterLength);

/* Stock display fed by the host: one mesh, or chunks keyed by the engines' chunk ids (while chunks
   exist the single mesh is not drawn), or surface points (machine frame, 3 floats each) with ids. */
VELMO_API int tp_set_stock_mesh(ToolpathView* view, const MeshInputVertex* vertices, uint64_t count, uint32_t color);
VELMO_API int tp_update_stock_mesh_chunk(ToolpathView* view, uint64_t chunkId, const MeshInputVertex* vertices,
                                         uint64_t count, uint32_t color);
VELMO_API void tp_clear_stock_mesh_chunks(ToolpathView* view);
VELMO_API int tp_set_stock_surface(ToolpathView* view, const float* points, uint64_t count, float pointSize,
                                   uint32_t color);
VELMO_API int tp_set_stock_surface_ids(ToolpathView* view, const uint64_t* ids, const float* points, uint64_t count,
                                       float pointSize, uint32_t color);
/* Surface changes in order: a non-zero flag adds or moves the point of its id, zero removes it. */
VELMO_API int tp_update_stock_surface(ToolpathView* view, const uint64_t* ids, const float* points,
                                      const uint8_t* flags, uint64_t count);
VELMO_API void tp_set_stock_visible(ToolpathView* view, int flag);

/* The attached GPU stock and the compare with the finished part. The view draws an attached stock
   instead of the host-fed stock meshes and points, and never frees it: detach it
   (tp_attach_dexel(view, NULL)) before tp_dexel_destroy. Compare mode 1 colours the stock by its
   deviation from the machine meshes flagged with tp_set_machine_compare and hides them; mode 0
   draws the flagged meshes in deviation colours. tp_set_compare_style: tolerance and coarse band
   in millimetres, five band colours 0xRRGGBBAA (NULL: white), a mask of the bands shown (bit i =
   band i) and an opacity; a non-finite tolerance, coarse band or opacity keeps the style as it
   was. tp_set_machine_compare: a row-major 4 x 4 matrix taking the mesh into the stock's machine
   frame, or NULL to take the mesh out of the compare; a non-finite matrix changes nothing.
   tp_stock_compare_state writes: compare mode, target uploaded, stock compare active, flagged
   meshes, compare supported. */
VELMO_API void tp_attach_dexel(ToolpathView* view, DexelStock* stock);
VELMO_API int tp_compare_available(ToolpathView* view);
VELMO_API int tp_stock_compare_available(ToolpathView* view);
VELMO_API void tp_stock_compare_state(ToolpathView* view, int32_t state[5]);
VELMO_API void tp_set_compare_mode(ToolpathView* view, int mode);
VELMO_API void tp_set_compare_style(ToolpathView* view, float tolerance, float coarse, const uint32_t colors[5],
                                    int shownBands, float alpha);
VELMO_API void tp_set_machine_compare(ToolpathView* view, int index, const float* matrix);
VELMO_API void tp_set_interactive_camera(ToolpathView* view, int flag);

/* One column of the attached stock against the flagged meshes: the top that was measured and its
   signed deviation (positive: material left above the part). A column without material reports a
   top of -1e30 and a deviation of 0. */
typedef struct CompareColumn {
    float top;
    float deviation;
} CompareColumn;
VELMO_TP_STATIC_ASSERT(sizeof(CompareColumn) == 8, "CompareColumn size");
/* Fills count = nx * ny records, column (i, j) at j * nx + i, after applying every queued cut; 0 and
   nothing written without a current GL context, an attached stock with a grid, a compare target or
   on any GL failure. Leaves the stock's compare off afterwards in compare mode 0. */
VELMO_API int tp_stock_compare_columns(ToolpathView* view, CompareColumn* columns, uint64_t count);

#ifdef __cplusplus
}
#endif

#endif
