// The simulated PC's test knobs: settings no real PC has, with which a
// test makes a run meet a failure or an event at a chosen moment (the
// save's failure paths, a key typed or a signal sent in the middle of a
// DOS call).  MachineConfig holds them as its one member `testing`; the
// programs never set them, so a run of lumisim or lumigrab has them all
// off.
#pragma once

#include <stdint.h>

#include <string>

namespace sim {

struct MachineTestKnobs {
    // The save's failure paths: with bit N-1 set the Nth rename (delete)
    // of the run fails, access denied, changing nothing.  Only the first
    // 32 of each can fail.
    uint32_t fail_renames = 0;
    uint32_t fail_deletes = 0;
    // Keys typed late: `late_keys` join the key script at the
    // `late_keys_at_call`th DOS call (INT 21h) with AH = `late_keys_function`
    // (1 the first), as if typed at that moment.  The native driver's DOS
    // calls are counted as INT 21h's would be.  0: never.
    std::string late_keys;
    uint8_t late_keys_function = 0;
    int late_keys_at_call = 0;
    // At that same call this host signal is raised in the process, for
    // the signal handling's tests: with SIGSTOP a test's parent can send a
    // real signal at that very call.  0: none.
    int late_signal = 0;
};

}  // namespace sim
