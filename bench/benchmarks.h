// The benchmark groups, each registered by its own file.
#pragma once

namespace quorvane::bench {

void register_encode_benchmarks();
void register_pipeline_benchmarks();

}  // namespace quorvane::bench
