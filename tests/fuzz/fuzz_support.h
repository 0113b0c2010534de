// Shared parts of the fuzz targets: the drive folder every run works in,
// and the guard that turns any host file access outside it into a finding.
//
// Every target is one LLVMFuzzerTestOneInput.  Built with clang and
// libFuzzer (-DLUMI_FUZZ=ON) it is a fuzzer; in the ordinary builds the
// same source is linked with replay_main.cpp and runs each file of its
// corpus once, as a test.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sim/machine.h"

// The libFuzzer start hook is fuzz_support's; a target that needs a start
// of its own defines this.
void lumifuzz_target_initialize(const char* program);

namespace lumifuzz {

// The target's own temporary folder, made on first use and removed at
// exit; the host file guard allows file changes only inside it.
const std::string& drive();
// Takes libFuzzer's -artifact_prefix= and -exact_artifact_path= from the
// command line: the files of findings it writes there pass the guard.
void note_arguments(int argc, char** argv);
// Removes everything a run left in the folder.
void clear_drive();

// A machine config for fuzzing: files in the drive folder, every key
// answered at once, the given virtual-time limit.
sim::MachineConfig config(sim::picos time_limit);

// While one lives, file calls outside the drive folder are findings (the
// fuzzer's own files, written between runs, are not checked).
struct Guard {
    Guard();
    ~Guard();
};

// Writes `size` bytes to `name` in the drive folder; returns the path.
std::string put_file(const std::string& name, const uint8_t* data, size_t size);

}  // namespace lumifuzz
