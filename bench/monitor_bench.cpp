// The monitor's cost and pace over the default capture, in process:
// - realtime: virtual seconds a wall second with the pacing of --speed
//   realtime (the window open when a display server is reachable, else no
//   view); should be 1 within a few parts in a thousand;
// - max: the speed of --speed max without a view and with the window open
//   (when a display server is reachable); the window should cost less than
//   half of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/monitor.h"
#include "targets/sim/run_driver.h"
#include "sim/machine.h"

namespace {

void monitored_capture(benchmark::State& state, bool window, bool realtime) {
    if (window && !window_available()) {
        state.SkipWithError("no display server (set DISPLAY, e.g. under Xvfb)");
        return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / ("lumibench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    double virtual_seconds = 0, wall_seconds = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<View>> views;
        if (window) {
            std::string error;
            auto view = open_window(error);
            if (!view) {
                state.SkipWithError(error.c_str());
                break;
            }
            views.push_back(std::move(view));
        }
        Pace pace;
        pace.max = !realtime;
        Monitor monitor(std::move(views), pace, false);
        sim::MachineConfig config;
        config.directory = dir;
        config.watcher = &monitor;
        sim::Machine machine(config);
        auto start = std::chrono::steady_clock::now();
        sim::RunResult r = sim::run_driver(machine, {"PIC.PCX"});
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        virtual_seconds += (double)r.duration / sim::PS_PER_S;
        std::string error;
        monitor.finish(machine, error);
        if (r.exit_status != 0) state.SkipWithError("the capture failed");
    }
    state.counters["virtual_s"] = benchmark::Counter(virtual_seconds / state.iterations());
    state.counters["wall_s"] = benchmark::Counter(wall_seconds / state.iterations());
    state.counters["speed"] = benchmark::Counter(virtual_seconds / wall_seconds);
    std::filesystem::remove_all(dir);
}

bool display_named() { return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY"); }

void realtime_pace(benchmark::State& state) { monitored_capture(state, display_named(), true); }
void max_without_view(benchmark::State& state) { monitored_capture(state, false, false); }
void max_with_window(benchmark::State& state) { monitored_capture(state, true, false); }

}  // namespace

BENCHMARK(realtime_pace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(max_without_view)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(max_with_window)->Unit(benchmark::kMillisecond)->UseRealTime();
