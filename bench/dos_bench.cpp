// Captures by LUMIGRAB.COM in the emulated 386: wall time beside the run's
// virtual duration.  A ratio above 1 means the emulation runs faster than
// the card itself.  dos_default_capture is the default capture on three
// processors; dos_capture/MODE/CPU every mode (and /c, the calibrating
// capture) on every processor profile, each run once an iteration: for
// medians, run with --benchmark_repetitions=3.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/modes.h"

#include "sim/dos/dos_runner.h"
#include "sim/machine.h"

namespace {

std::string dos_program() {
#ifdef LUMI_DOS_PROGRAM
    return LUMI_DOS_PROGRAM;
#else
    return "build/dos/LUMIGRAB.COM";
#endif
}

// One capture of `args` on `cpu` and the adapter `adapter`, run once an
// iteration, that must end with `exit_status`.
void run_capture(benchmark::State& state, const std::string& cpu, sim::AdapterFamily adapter,
                 const std::vector<std::string>& args, int exit_status = 0) {
    const std::string program = dos_program();
    if (!sim::dos_runner_available() || !std::filesystem::exists(program)) {
        state.SkipWithError("no x86 emulator in this build, or LUMIGRAB.COM not built");
        return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / ("lumidosbench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    sim::MachineConfig config;
    config.directory = dir;
    config.cpu = *sim::find_cpu_profile(cpu);
    config.adapter = adapter;
    double virtual_seconds = 0, wall_seconds = 0, instructions = 0;
    for (auto _ : state) {
        sim::Machine machine(config);
        auto start = std::chrono::steady_clock::now();
        sim::RunResult r = sim::run_dos_program(machine, program, args);
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        virtual_seconds += (double)r.duration / sim::PS_PER_S;
        instructions += (double)sim::dos_instructions_executed();
        if (r.exit_status != exit_status) state.SkipWithError("the capture failed");
    }
    state.counters["virtual_s"] = benchmark::Counter(virtual_seconds / state.iterations());
    state.counters["wall_s"] = benchmark::Counter(wall_seconds / state.iterations());
    state.counters["ratio"] = benchmark::Counter(virtual_seconds / wall_seconds);
    state.counters["Minstr_per_s"] = benchmark::Counter(instructions / wall_seconds / 1e6);
    std::filesystem::remove_all(dir);
}

void dos_default_capture(benchmark::State& state, const char* cpu) {
    run_capture(state, cpu, sim::AdapterFamily::vga, {"PIC.PCX"});
}

// dos_capture/m19/386dx33 and so on: every mode /m offers, and /c, on every
// processor profile; the adapter is the family the mode needs.  A mode the
// PCX writer cannot save (the Super VGA ones) is captured to the screen
// alone, and the program then ends with status 1 (it cannot save it).
[[maybe_unused]] const bool registered = [] {
    for (const lumibench::Mode& m : lumibench::modes()) {
        std::vector<std::string> args = m.args;
        if (m.saved) args.push_back("PIC.PCX");
        const std::string name = m.name;
        const sim::AdapterFamily adapter = m.adapter;
        const int exit_status = m.saved ? 0 : 1;
        for (const sim::CpuProfile& p : sim::cpu_profiles()) {
            benchmark::RegisterBenchmark(("dos_capture/" + name + "/" + p.name).c_str(),
                                         [=](benchmark::State& s) { run_capture(s, p.name, adapter, args, exit_status); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        }
    }
    return true;
}();

// A runaway program (JMP $) on the default machine: the wall time it takes
// to reach the default virtual-time limit of 600 s.
void dos_endless_loop(benchmark::State& state, const char* cpu) {
    if (!sim::dos_runner_available()) {
        state.SkipWithError("no x86 emulator in this build");
        return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / ("lumidosbench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::string program = dir + "/LOOP.COM";
    if (FILE* f = std::fopen(program.c_str(), "wb")) {
        std::fwrite("\xEB\xFE", 1, 2, f);
        std::fclose(f);
    }
    sim::MachineConfig config;
    config.directory = dir;
    config.cpu = *sim::find_cpu_profile(cpu);
    double virtual_seconds = 0, wall_seconds = 0;
    for (auto _ : state) {
        sim::Machine machine(config);
        auto start = std::chrono::steady_clock::now();
        sim::RunResult r = sim::run_dos_program(machine, program, {});
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        virtual_seconds += (double)r.duration / sim::PS_PER_S;
        if (r.failure.find("time limit") == std::string::npos) state.SkipWithError("the loop did not meet the time limit");
    }
    state.counters["virtual_s"] = benchmark::Counter(virtual_seconds / state.iterations());
    state.counters["wall_s"] = benchmark::Counter(wall_seconds / state.iterations());
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK_CAPTURE(dos_endless_loop, default_386dx33, "386dx33")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(dos_endless_loop, fast_486dx2_66, "486dx2-66")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(dos_default_capture, default_386dx33, "386dx33")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(dos_default_capture, fast_486dx2_66, "486dx2-66")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(dos_default_capture, pentium_133, "pentium-133")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
