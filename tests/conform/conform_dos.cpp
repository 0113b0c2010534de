// CONFORM.COM: the driver's start-up and platform code around the
// conformance harness; the driver's entry is replaced (ld --wrap).
//
//   CONFORM mode   runs the harness in one mode (see conform.h); the exit
//                  code is its result
#include "platform/platform.h"
#include "tests/conform/conform.h"

extern "C" [[noreturn]] void __wrap__Z13lumigrab_mainiPPc(int argc, char** argv) {
    if (argc != 2) {
        console_print("usage: CONFORM mode\n");
        program_exit(1);
    }
    uint16_t mode = 0;
    for (const char* c = argv[1]; *c != 0; ++c) {
        if (*c < '0' || *c > '9') program_exit(1);
        mode = (uint16_t)(mode * 10 + (*c - '0'));
    }
    program_exit((uint8_t)conform_run(mode));
}
