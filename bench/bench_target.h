// A benchmark declares the target of one of its figures next to its registration, and
// scripts/bench.sh prints the target beside the measured value:
//
//   BENCHMARK(BM_ReadPlainG1Lines)->Arg(1000000)->Unit(benchmark::kMillisecond);
//   VELMO_BENCH_TARGET(BM_ReadPlainG1Lines, "lines/s", ">= 2e6");
//   VELMO_BENCH_TARGET(BM_ReadPlainG1Lines, "time", "<= 500 ms");
//
// The figure is a counter name (items_per_second and bytes_per_second included) or "time", the
// real time of one iteration. The target applies to every argument set of the benchmark; a target
// for one argument set names it in full as a string: VELMO_BENCH_TARGET("BM_Snapshot200/1", ...).
// The target is text for people; nothing compares it with the value.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace velmo::bench {

// Carried in the report's context, which every output format writes before the runs.
inline bool declareTarget(std::string benchmark, const std::string& figure, const std::string& target)
{
    // A name given as a string arrives with its quotes.
    if (benchmark.size() >= 2 && benchmark.front() == '"' && benchmark.back() == '"')
        benchmark = benchmark.substr(1, benchmark.size() - 2);
    benchmark::AddCustomContext("velmo_target " + benchmark + " " + figure, target);
    return true;
}

} // namespace velmo::bench

#define VELMO_BENCH_TARGET_NAME2(a, b) a##b
#define VELMO_BENCH_TARGET_NAME(a, b) VELMO_BENCH_TARGET_NAME2(a, b)
#define VELMO_BENCH_TARGET_TEXT(name) #name
#define VELMO_BENCH_TARGET(benchmark, figure, target)                                                               \
    [[maybe_unused]] static const bool VELMO_BENCH_TARGET_NAME(velmoBenchTarget, __LINE__) =                        \
        ::velmo::bench::declareTarget(VELMO_BENCH_TARGET_TEXT(benchmark), figure, target)
