// The display adapter's memory paths on their own, without the card or the
// machine around them: one pass over the screen the way the driver draws
// in each kind of mode, counted in CPU accesses a second.
//
//   video/planar_write_mode2   mode 12h, a column at a time: the bit mask
//                              once a column, then a read (the latches) and
//                              a write mode 2 write for each row
//   video/planar_write_mode0   mode 12h, whole bytes through set/reset and
//                              the function (xor), as a screen fill does
//   video/odd_even             mode 04h, a read and a write of each byte
//   video/chain4               mode 13h, a write of each pixel
//   video/packed_banked        mode 2Eh of the et3000, a write of each pixel
//                              and a bank change every 64 KB
#include <benchmark/benchmark.h>

#include <stdint.h>

#include "sim/video.h"

namespace {

constexpr uint32_t kA000 = 0xa0000;
constexpr uint32_t kB800 = 0xb8000;

// False when the adapter has no such mode (the pass would time nothing).
bool set_mode(sim::VideoAdapter& v, uint8_t mode) {
    sim::Int10Regs r;
    r.ax = mode;
    v.int10(r);
    return v.bios_mode() == mode;
}

#define SET_MODE(v, mode)                                   \
    if (!set_mode(v, mode)) {                               \
        state.SkipWithError("the adapter lacks the mode"); \
        return;                                             \
    }

void gc(sim::VideoAdapter& v, uint8_t index, uint8_t value) {
    v.port_write(0x3ce, index);
    v.port_write(0x3cf, value);
}

void planar_write_mode2(benchmark::State& state) {
    sim::VideoAdapter v(sim::AdapterFamily::vga);
    SET_MODE(v, 0x12);
    gc(v, 5, 0x02);
    uint8_t colour = 0;
    for (auto _ : state) {
        for (int x = 0; x < 640; ++x) {
            gc(v, 8, uint8_t(0x80 >> (x & 7)));
            for (uint32_t y = 0, at = kA000 + uint32_t(x >> 3); y < 480; ++y, at += 80) {
                benchmark::DoNotOptimize(v.mem_read(at));
                v.mem_write(at, colour++);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480 * 2);
}

void planar_write_mode0(benchmark::State& state) {
    sim::VideoAdapter v(sim::AdapterFamily::vga);
    SET_MODE(v, 0x12);
    gc(v, 0, 0x05);
    gc(v, 1, 0x03);
    gc(v, 3, 0x18);
    uint8_t value = 0;
    for (auto _ : state) {
        for (uint32_t at = kA000; at < kA000 + 80 * 480; ++at) {
            benchmark::DoNotOptimize(v.mem_read(at));
            v.mem_write(at, value++);
        }
    }
    state.SetItemsProcessed(state.iterations() * 80 * 480 * 2);
}

void odd_even(benchmark::State& state) {
    sim::VideoAdapter v(sim::AdapterFamily::vga);
    SET_MODE(v, 0x04);
    for (auto _ : state) {
        for (uint32_t at = kB800; at < kB800 + 0x4000; ++at) v.mem_write(at, uint8_t(v.mem_read(at) ^ 0x5a));
    }
    state.SetItemsProcessed(state.iterations() * 0x4000 * 2);
}

void chain4(benchmark::State& state) {
    sim::VideoAdapter v(sim::AdapterFamily::vga);
    SET_MODE(v, 0x13);
    uint8_t colour = 0;
    for (auto _ : state) {
        for (uint32_t at = kA000; at < kA000 + 320 * 200; ++at) v.mem_write(at, colour++);
    }
    state.SetItemsProcessed(state.iterations() * 320 * 200);
}

void packed_banked(benchmark::State& state) {
    sim::VideoAdapter v(sim::AdapterFamily::et3000);
    SET_MODE(v, 0x2e);
    uint8_t colour = 0;
    for (auto _ : state) {
        uint32_t pixel = 0;
        for (uint8_t bank = 0; pixel < 640 * 480; ++bank) {
            v.port_write(0x3cd, uint8_t(0x40 | bank << 3 | bank));
            for (uint32_t at = kA000; at < kA000 + 0x10000 && pixel < 640 * 480; ++at, ++pixel)
                v.mem_write(at, colour++);
        }
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}

}  // namespace

BENCHMARK(planar_write_mode2)->Name("video/planar_write_mode2")->Unit(benchmark::kMicrosecond);
BENCHMARK(planar_write_mode0)->Name("video/planar_write_mode0")->Unit(benchmark::kMicrosecond);
BENCHMARK(odd_even)->Name("video/odd_even")->Unit(benchmark::kMicrosecond);
BENCHMARK(chain4)->Name("video/chain4")->Unit(benchmark::kMicrosecond);
BENCHMARK(packed_banked)->Name("video/packed_banked")->Unit(benchmark::kMicrosecond);
