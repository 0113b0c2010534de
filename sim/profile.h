// Processor profiles of the simulated PC: the virtual time each platform
// operation costs.  Times are in picoseconds.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

using picos = uint64_t;

constexpr picos PS_PER_NS = 1000;
constexpr picos PS_PER_US = 1000 * PS_PER_NS;
constexpr picos PS_PER_MS = 1000 * PS_PER_US;
constexpr picos PS_PER_S = 1000 * PS_PER_MS;

// floor(d / step) for a step of which `reciprocal` is floor((2^64 - 1) /
// step): a multiplication (at most one short) and a correction, with no
// division.
inline uint64_t steps_in(picos d, picos step, uint64_t reciprocal) {
    // reciprocal >= (2^64 - step) / step, so the product falls short of
    // d / step by less than d / 2^64 < 1: one step at most, added without
    // a branch (which would go either way at random).
    uint64_t k = (uint64_t)(((unsigned __int128)d * reciprocal) >> 64);
    return k + (d - k * step >= step);
}

struct CpuProfile {
    std::string name;
    std::string description;
    picos busy_pass;   // one pass of the busy-wait loop
    picos port;        // one I/O port access on the ISA bus
    picos video;       // one video memory access
    picos memory;      // one access to ordinary memory (the BIOS tick byte, the ROM)
    picos bios_call;   // INT 10h / INT 16h / INT 21h entry and exit
    picos mode_set;    // extra time of a video mode set (clearing memory)
    picos instruction; // one instruction of an emulated program, on average
};

const std::vector<CpuProfile>& cpu_profiles();
// The profile of that name (aliases "default", "fast", "slow"), or null.
const CpuProfile* find_cpu_profile(const std::string& name);
const CpuProfile& default_cpu_profile();

}  // namespace sim
