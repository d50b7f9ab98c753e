// What the GPU benchmarks share: the machine's threads and load in the report's context, and one
// headless GL context per process, current on the calling thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace velmo::bench {

// llvmpipe's speed follows its thread count and the machine's load, so every report carries both.
inline bool noteMachineContext()
{
    benchmark::AddCustomContext("nproc", std::to_string(std::thread::hardware_concurrency()));
    const char* threads = std::getenv("LP_NUM_THREADS");
    benchmark::AddCustomContext("LP_NUM_THREADS", threads ? threads : "(unset: one per core)");
    std::ifstream load("/proc/loadavg");
    std::string text;
    std::getline(load, text);
    benchmark::AddCustomContext("load", text);
    return true;
}

// The process's context, made at the first call with a size x size framebuffer; null when it
// cannot be made current.
inline velmo::test::HeadlessGl* gpuContext(int size)
{
    static std::unique_ptr<velmo::test::HeadlessGl> gl = std::make_unique<velmo::test::HeadlessGl>(size, size);
    return gl->valid() && gl->makeCurrent() ? gl.get() : nullptr;
}

// One stock per benchmark, created in the process's context (made with a contextSize x contextSize
// framebuffer if this is the first call); null when there is no context.
template <int contextSize>
struct BenchStock {
    DexelStock* stock = nullptr;
    BenchStock() : stock(gpuContext(contextSize) ? tp_dexel_create() : nullptr) {}
    ~BenchStock() { tp_dexel_destroy(stock); }
    BenchStock(const BenchStock&) = delete;
    BenchStock& operator=(const BenchStock&) = delete;
};

} // namespace velmo::bench
