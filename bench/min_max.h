// The min and max of every figure over --benchmark_repetitions, beside the mean
// and median that Google Benchmark reports itself.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline benchmark::internal::Benchmark* with_min_max(benchmark::internal::Benchmark* benchmark) {
  return benchmark
      ->ComputeStatistics("min",
                          [](const std::vector<double>& values) {
                            return *std::min_element(values.begin(), values.end());
                          })
      ->ComputeStatistics("max", [](const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end());
      });
}
