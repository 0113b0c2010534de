// The checks before a run, on the host's files and on the driver's
// arguments: where the picture lands as the simulated DOS sees the drive
// (its folders found in any case and as DOS cuts names, DOS's devices),
// whether its folder takes a new file, outputs of the run (the report, the
// screenshot, the recording) that would land on the picture, on each
// other or on a file the run reads, a test card that is not there, and a
// command line DOS could not pass.  Each says what is wrong in words the
// person can act on, or nothing when all is well.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "sim/machine.h"

namespace frontend {

// Where a file lands: its folder, as the file system knows it however the
// path spells it, and its name in that folder.
struct Place {
    bool known = false;
    dev_t device = 0;
    ino_t folder = 0;
    std::string name;
};

// The name `name` as DOS makes it (TRAIL. is TRAIL, longname.text is
// LONGNAME.TEX), and whether DOS looking `dos_name` up may take the host
// file `host_name` for it.
std::string dos_form(const std::string& name);
bool dos_may_take(const std::string& dos_name, const std::string& host_name);

// Where the driver's picture, the DOS file name `dos_path`, lands in the
// drive folder `drive`; `host_folder`, when given, is set to the host path
// of its folder.
Place picture_place(const std::string& drive, const std::string& dos_path, std::string* host_folder = nullptr);

// An output of the run that would replace the picture, another output or
// a file the run reads: the refusal, or "" when each has a file of its own.
struct NamedFile {
    const char* what;
    std::string path;
};

std::string files_clash(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                        const std::string& drive, const std::vector<std::string>& driver_args);

// An option's number as the driver reads it, and whether the driver saves
// the picture of the mode its arguments choose.
int16_t driver_number(const char* text);
bool saves_picture(const std::vector<std::string>& args);

// Why the drive has no folder that takes the picture, or "".
std::string picture_folder_problem(const sim::MachineConfig& config, const std::string& picture);

// A scene named as a test card that is not there, or "".
std::string test_card_problem(const std::string& scene);

// Whether DOS could pass the driver these arguments; if not, says why.
bool dos_could_pass(const char* program, const std::vector<std::string>& args);

}  // namespace frontend
