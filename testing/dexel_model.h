// A CPU model of the dexel column grid and its flat and ball cuts, written from the same float
// arithmetic as the GPU kernels so that whole grids can be compared bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace velmo::test {

// The interval a straight flat (kind 0) or ball (kind 1) sweep removes from the column at (x, y);
// false when it misses the column.
bool modelFlatSpan(float x, float y, const float start[3], const float end[3], int kind, float radius, float length,
                   float& lower, float& upper);

// Removes [lower, upper] from a column's ascending spans (two floats each, room for 8); a ninth span
// closes the narrowest gap and counts one soft fault.
void modelSubtract(float* spans, std::uint32_t& count, float lower, float upper, std::uint32_t& softFaults);

struct DexelModel {
    int nx = 0;
    int ny = 0;
    float origin[3] = {};
    float maximum[3] = {};
    float pitch = 0.0f;
    std::vector<float> spans; // 16 floats per column
    std::vector<std::uint32_t> counts;
    std::vector<std::int32_t> topRecords; // the record that shaped each column's top, -1 for uncut
    std::uint32_t softFaults = 0;

    void initialize(const float min[3], const float max[3], float pitch);
    // A sweep that stays within the grid box grown by the cutter radius plus one pitch.
    // record: the program record that the columns whose top the cut lowers remember.
    void cut(const float start[3], const float end[3], int kind, float diameter, float length,
             std::int32_t record = 0);
    // The tip along the arc about centre (x, y) from start to end, the shorter way round, with z
    // linear in the angle: straight sweeps between points of the arc whose chords keep a sagitta of
    // at most 5e-4.
    void cutArc(const float start[3], const float end[3], const double centre[2], int kind, float diameter,
                float length, std::int32_t record = 0);
    float centreX(int x) const;
    float centreY(int y) const;
    // Material volume: span heights times the columns' clipped areas.
    double volume() const;
};

// Volume of read-back spans over a grid.
double columnVolume(const std::vector<float>& spans, const std::vector<std::uint32_t>& counts, int nx, int ny,
                    const float origin[3], const float maximum[3], float pitch);

} // namespace velmo::test
