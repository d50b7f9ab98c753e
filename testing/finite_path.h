// What every NC read must leave in the path whatever its text: lists in step, and nothing stored (points,
// times, lengths, distances, bounds, arrows, arc marks) that is not a finite number. Shared by the reader
// tests and the fuzz targets.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "toolpath/path_data.h"

namespace velmo::test {

// The first thing of the path that breaks the rule, described; empty when the path keeps it.
inline std::string pathFault(const PathData& path)
{
    const auto finite3 = [](float x, float y, float z) {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
    };
    const std::size_t n = path.sourceIds.size();
    if (path.pathVertices.size() != 2 * n || path.cumulativeTimes.size() != n || path.pathSegments.size() != n ||
        path.segmentColors.size() != n || (!path.toolAxes.empty() && path.toolAxes.size() != n))
        return "lists out of step";
    for (std::size_t i = 0; i < path.pathVertices.size(); ++i)
        if (!finite3(path.pathVertices[i].x, path.pathVertices[i].y, path.pathVertices[i].z))
            return "vertex " + std::to_string(i);
    for (std::size_t i = 0; i < path.startPoints.size(); ++i)
        if (!finite3(path.startPoints[i].x, path.startPoints[i].y, path.startPoints[i].z))
            return "start point " + std::to_string(i);
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(path.cumulativeTimes[i]))
            return "time " + std::to_string(i);
    for (std::size_t i = 0; i < path.toolAxes.size(); ++i)
        if (!finite3(path.toolAxes[i].x, path.toolAxes[i].y, path.toolAxes[i].z))
            return "tool axis " + std::to_string(i);
    for (std::size_t i = 0; i < path.pathDistances.size(); ++i)
        if (!std::isfinite(path.pathDistances[i]))
            return "distance " + std::to_string(i);
    for (const ToolRecord& tool : path.tools)
        if (!std::isfinite(tool.seconds) || !std::isfinite(tool.cutLength) || !std::isfinite(tool.diameter))
            return "tool " + tool.name;
    for (std::size_t i = 0; i < path.arcMarks.size(); ++i) {
        const ArcMark& m = path.arcMarks[i];
        if (!std::isfinite(m.centreX) || !std::isfinite(m.centreY) || !std::isfinite(m.radius))
            return "arc mark " + std::to_string(i);
    }
    for (std::size_t i = 0; i < path.directionArrows.size(); ++i) {
        const DirectionArrow& a = path.directionArrows[i];
        if (!finite3(a.position[0], a.position[1], a.position[2]) ||
            !finite3(a.direction[0], a.direction[1], a.direction[2]))
            return "arrow " + std::to_string(i);
    }
    if (!finite3(path.pathBounds.min[0], path.pathBounds.min[1], path.pathBounds.min[2]) ||
        !finite3(path.pathBounds.max[0], path.pathBounds.max[1], path.pathBounds.max[2]))
        return "bounds";
    return {};
}

} // namespace velmo::test
