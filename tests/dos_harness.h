// Shared helpers of the tests that run DOS programs: where LUMIGRAB.COM was
// built, skipping a test that needs the emulated 386 or the program, and the
// console text DOS shows for the driver's text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim/dos/dos_runner.h"

namespace lumitest {

inline std::string dos_program_path() {
#ifdef LUMI_DOS_DIR
    return LUMI_DOS_DIR "/LUMIGRAB.COM";
#else
    return "";
#endif
}

// What the DOS console shows for text the driver prints: every "\n" the
// program writes reaches DOS as CR LF.
inline std::string dos_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace lumitest

#define REQUIRE_EMULATOR()                                                                        \
    do {                                                                                          \
        if (!sim::dos_runner_available()) GTEST_SKIP() << "built without libx86emu (libx86emu-dev)"; \
    } while (0)

#define REQUIRE_PROGRAM()                                                                                   \
    do {                                                                                                    \
        REQUIRE_EMULATOR();                                                                                 \
        if (lumitest::dos_program_path().empty() || !std::filesystem::exists(lumitest::dos_program_path())) \
            GTEST_SKIP() << "LUMIGRAB.COM was not built (" << lumitest::dos_program_path() << ")";         \
    } while (0)
