// Captures by the native driver on the simulated PC: wall time beside the
// run's virtual duration.  The ratio says how much faster than the card
// itself the simulated PC runs, in process (no process start, no loading).
//
//   native/MODE/PROFILE  every mode (and /c) on the default 386DX-33, and
//                        mode 19 on every processor
//   exact/m19/386dx33    the default capture with every poll made one by
//                        one (LUMI_EXACT=1), for comparison
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/modes.h"
#include "targets/sim/run_driver.h"
#include "sim/machine.h"

namespace {

void capture(benchmark::State& state, const lumibench::Mode& mode, const std::string& cpu, bool fast) {
    std::string dir = (std::filesystem::temp_directory_path() / ("lumibench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    sim::MachineConfig config;
    config.directory = dir;
    config.cpu = *sim::find_cpu_profile(cpu);
    config.adapter = mode.adapter;
    config.fast_forward = fast;
    std::vector<std::string> args = mode.args;
    args.push_back("PIC.PCX");
    double virtual_seconds = 0, wall_seconds = 0;
    for (auto _ : state) {
        sim::Machine machine(config);
        auto start = std::chrono::steady_clock::now();
        sim::RunResult r = sim::run_driver(machine, args);
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        virtual_seconds += (double)r.duration / sim::PS_PER_S;
        // (the Super VGA modes end with status 1: they save no file)
        if (!r.failure.empty() || r.exit_status > 1) state.SkipWithError("the capture failed");
    }
    state.counters["virtual_s"] = benchmark::Counter(virtual_seconds / state.iterations());
    state.counters["wall_s"] = benchmark::Counter(wall_seconds / state.iterations());
    state.counters["ratio"] = benchmark::Counter(virtual_seconds / wall_seconds);
    std::filesystem::remove_all(dir);
}

const bool registered = [] {
    for (const lumibench::Mode& m : lumibench::modes()) {
        benchmark::RegisterBenchmark(("native/" + m.name + "/386dx33").c_str(), capture, m, "386dx33", true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const char* cpu : {"386sx16", "486dx2-66", "pentium-133"}) {
        benchmark::RegisterBenchmark((std::string("native/m19/") + cpu).c_str(), capture, lumibench::mode("m19"), cpu,
                                     true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("exact/m19/386dx33", capture, lumibench::mode("m19"), "386dx33", false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
