// From the start-up code to the driver: the argument list from the command
// tail in the program segment prefix.
#include "driver/driver.h"
#include "targets/dos/command_tail.h"

namespace {

char argument_text[128];
char* arguments[DOS_MAX_ARGS + 1];

}  // namespace

void take_dos_vectors();  // dos_platform.cpp

extern "C" [[noreturn]] void dos_start() {
    take_dos_vectors();
    // CS = DS = the program segment prefix; the tail is at offset 80h.
    const uint8_t* tail = (const uint8_t*)(uintptr_t)0x80;
    int argc = split_command_tail(tail, argument_text, "LUMIGRAB", arguments);
    lumigrab_main(argc, arguments);
}
