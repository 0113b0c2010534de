// Fuzz target: the simulated BIOS and DOS services, driven by random guest
// programs.  The input is a .COM image, run by the emulated 386 on a
// simulated PC with the card, for at most 20 ms of virtual time.  Any end
// of the run (an exit, a fault, the time limit) is fine; a sanitizer
// report, a host crash, or a file call outside the DOS drive's folder is a
// finding.  -dict=tests/fuzz/dos.dict gives the fuzzer the instructions and
// names that reach the services.
#include <stdio.h>
#include <stdlib.h>

#include "sim/dos/dos_runner.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What fits a .COM file: the segment less the PSP and a stack word.
    if (size == 0 || size > 0x10000 - 0x100 - 2) return -1;
    lumifuzz::Guard guard;
    std::string program = lumifuzz::put_file("FUZZ.COM", data, size);
    {
        sim::Machine m(lumifuzz::config(20 * sim::PS_PER_MS));
        sim::RunResult r = sim::run_dos_program(m, program, {"/b5", "PIC.PCX"});
        if (r.exit_status < 0 && r.failure.empty()) abort();
    }
    lumifuzz::clear_drive();
    return 0;
}
