// The default capture on the simulated PC: wall time beside the run's
// virtual duration.  The ratio says how much faster than the card itself
// the simulated PC runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/sim/run_driver.h"
#include "sim/machine.h"

namespace {

void default_capture(benchmark::State& state, const char* cpu) {
    std::string dir = (std::filesystem::temp_directory_path() / ("lumibench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    sim::MachineConfig config;
    config.directory = dir;
    config.cpu = *sim::find_cpu_profile(cpu);
    double virtual_seconds = 0, wall_seconds = 0;
    for (auto _ : state) {
        sim::Machine machine(config);
        auto start = std::chrono::steady_clock::now();
        sim::RunResult r = sim::run_driver(machine, {"PIC.PCX"});
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        virtual_seconds += (double)r.duration / sim::PS_PER_S;
        if (r.exit_status != 0) state.SkipWithError("the capture failed");
    }
    state.counters["virtual_s"] = benchmark::Counter(virtual_seconds / state.iterations());
    state.counters["wall_s"] = benchmark::Counter(wall_seconds / state.iterations());
    state.counters["ratio"] = benchmark::Counter(virtual_seconds / wall_seconds);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK_CAPTURE(default_capture, default_386dx33, "386dx33")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(default_capture, fast_486dx2_66, "486dx2-66")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(default_capture, pentium_133, "pentium-133")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
