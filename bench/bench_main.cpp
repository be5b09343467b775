// The benchmarks of the capture pipeline (run them with scripts/bench).
#include <benchmark/benchmark.h>

#include "benchmarks.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    quorvane::bench::register_encode_benchmarks();
    quorvane::bench::register_pipeline_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
