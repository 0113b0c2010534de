#include "sim/profile.h"

namespace sim {

const std::vector<CpuProfile>& cpu_profiles() {
    static const std::vector<CpuProfile> profiles = {
        {"386dx33", "Intel 386DX at 33 MHz on an 8 MHz ISA bus (the default)",
         360 * PS_PER_NS, 1000 * PS_PER_NS, 600 * PS_PER_NS, 120 * PS_PER_NS, 20 * PS_PER_US, 8 * PS_PER_MS, 150 * PS_PER_NS},
        {"386sx16", "Intel 386SX at 16 MHz on an 8 MHz ISA bus",
         750 * PS_PER_NS, 1000 * PS_PER_NS, 1000 * PS_PER_NS, 250 * PS_PER_NS, 40 * PS_PER_US, 12 * PS_PER_MS, 310 * PS_PER_NS},
        {"486dx2-66", "Intel 486DX2 at 66 MHz, far faster than the 16-bit delay arithmetic allows (the fast profile)",
         106 * PS_PER_NS, 1000 * PS_PER_NS, 500 * PS_PER_NS, 45 * PS_PER_NS, 6 * PS_PER_US, 4 * PS_PER_MS, 30 * PS_PER_NS},
        // A Pentium at 133 MHz: the processor is some four times the 486's
        // speed, but the card sits on the same ISA bus, whose I/O cycle stays
        // about 1 us.  The two instructions of a busy pass pair in the two
        // pipes, one clock (7.5 ns); an average instruction takes about a
        // clock.  Video memory on a PCI adapter: a read of a few PCI clocks
        // (about 200 ns).  The BIOS tick byte is in the cache (two clocks).
        // A BIOS call: a few hundred instructions of shadowed ROM.  A mode set
        // clears video memory at PCI speed.
        {"pentium-133", "Intel Pentium at 133 MHz with PCI video, the card on its ISA bus (about 1 us a port access)",
         8 * PS_PER_NS, 1000 * PS_PER_NS, 200 * PS_PER_NS, 15 * PS_PER_NS, 2 * PS_PER_US, 2 * PS_PER_MS, 8 * PS_PER_NS},
        {"slow", "a deliberately slow machine: a slow processor on a slow bus with slow video memory",
         1500 * PS_PER_NS, 4000 * PS_PER_NS, 16000 * PS_PER_NS, 500 * PS_PER_NS, 80 * PS_PER_US, 20 * PS_PER_MS, 600 * PS_PER_NS},
    };
    return profiles;
}

const CpuProfile* find_cpu_profile(const std::string& name) {
    std::string wanted = name;
    if (wanted == "default") wanted = "386dx33";
    if (wanted == "fast") wanted = "486dx2-66";
    for (const CpuProfile& p : cpu_profiles()) {
        if (p.name == wanted) return &p;
    }
    return nullptr;
}

const CpuProfile& default_cpu_profile() {
    return cpu_profiles().front();
}

}  // namespace sim
