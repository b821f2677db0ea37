// The start-up measurement on the host: the calibration count, the clock
// probe, and both together as the program runs them without /Q. Each
// iteration reports the prediction it would print.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "cpu/clock.h"
#include "cpu/hardware.h"

namespace {

using veltron::MeasureDelayCalibrationCount;
using veltron::PredictOverflowRate;
using veltron::RunClockProbe;

void BM_CalibrationCount(benchmark::State& state) {
  veltron::UseHostMachine();
  uint32_t count = 0;
  for (auto _ : state) {
    count = MeasureDelayCalibrationCount();
    benchmark::DoNotOptimize(count);
  }
  state.counters["count"] = count;
}

void BM_ClockProbe(benchmark::State& state) {
  veltron::UseHostMachine();
  for (auto _ : state) {
    RunClockProbe();
  }
  state.counters["tscRate"] = veltron::tscRate;
}

void BM_StartupMeasurement(benchmark::State& state) {
  veltron::UseHostMachine();
  int64_t prediction = 0;
  for (auto _ : state) {
    const uint32_t count = MeasureDelayCalibrationCount();
    RunClockProbe();
    prediction = veltron::tscUsable ? PredictOverflowRate(veltron::tscRate, count) : 0;
    benchmark::DoNotOptimize(prediction);
  }
  state.counters["MHz"] = static_cast<double>(prediction);
}

BENCHMARK(BM_CalibrationCount)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClockProbe)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartupMeasurement)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
