// Users' files: the save never replaces or removes a file it did not make,
// keeps a complete picture under a name the user knows at every step, keeps
// read-only pictures, and the simulated DOS's drive keeps every file
// operation inside its folder.  The save paths run natively and in
// LUMIGRAB.COM on the emulated 386.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/dos/dos_runner.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"
#include "targets/sim/run_driver.h"

namespace {

using lumitest::ScratchDir;

const std::string OLD = "old picture";

std::string program_path() { return lumitest::dos_program_path(); }

bool can_run_dos() { return sim::dos_runner_available() && std::filesystem::exists(program_path()); }

// What a folder holds, name by name.
std::map<std::string, std::string> contents(const ScratchDir& dir) {
    std::map<std::string, std::string> m;
    for (const std::string& name : dir.entries()) m[name] = lumitest::read_file(dir.file(name));
    return m;
}

std::map<std::string, std::string> contents_of(const std::string& folder) {
    std::map<std::string, std::string> m;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        m[e.path().filename().string()] = lumitest::read_file(e.path().string());
    return m;
}

// A complete mode-19 picture: the PCX header and the palette after the
// scan lines.
bool complete_picture(const std::string& f) {
    return f.size() > 128 + 769 && f[0] == 0x0A && f[1] == 0x05 && f[f.size() - 769] == 0x0C;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

sim::RunResult run(const sim::MachineConfig& c, const std::vector<std::string>& args, bool dos) {
    sim::Machine m(c);
    return dos ? sim::run_dos_program(m, program_path(), args) : sim::run_driver(m, args);
}

using lumitest::dos_text;

std::string which(bool dos) { return dos ? "dos" : "native"; }

// Files of the user's beside the target keep their bytes, whether the save
// succeeds or fails, however many of the names the writer would use are
// taken.
struct SideCase {
    const char* name;
    std::string target;
    std::vector<std::string> precious;  // files of the user's, holding "precious"
    bool old_picture;                   // the target exists before the run
    int64_t disk_free;                  // -1: the save succeeds
};

void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

class SideFiles : public ::testing::TestWithParam<std::tuple<SideCase, bool>> {};

TEST_P(SideFiles, SurviveTheSave) {
    const SideCase& t = std::get<0>(GetParam());
    bool dos = std::get<1>(GetParam());
    if (dos && !can_run_dos()) GTEST_SKIP() << "no emulator or no LUMIGRAB.COM";
    ScratchDir dir;
    std::map<std::string, std::string> before;
    for (const std::string& p : t.precious) before[p] = "precious";
    if (t.old_picture) before[t.target] = OLD;
    for (const auto& [name, bytes] : before) lumitest::write_file(dir.file(name), bytes);
    sim::MachineConfig c = lumitest::config_in(dir);
    c.disk_free = t.disk_free;
    sim::RunResult r = run(c, {t.target}, dos);
    ASSERT_EQ(r.failure, "");

    std::map<std::string, std::string> after = contents(dir);
    bool saved = t.disk_free < 0 && t.precious.size() < 11;
    EXPECT_EQ(r.exit_status, saved ? 0 : 1) << r.console;
    if (saved) {
        EXPECT_TRUE(complete_picture(after[t.target]));
        after.erase(t.target);
        before.erase(t.target);
    } else {
        EXPECT_TRUE(ends_with(r.console, "Can not create " + t.target + (dos ? "\r\n" : "\n"))) << r.console;
    }
    EXPECT_EQ(after, before) << "a file of the user's was changed, removed or left behind";
}

const std::vector<std::string> ALL_SIDE_NAMES = {"PIC.$$$", "PIC.$$0", "PIC.$$1", "PIC.$$2", "PIC.$$3", "PIC.$$4",
                                                 "PIC.$$5", "PIC.$$6", "PIC.$$7", "PIC.$$8", "PIC.$$9"};

INSTANTIATE_TEST_SUITE_P(
    Names, SideFiles,
    ::testing::Combine(
        ::testing::Values(SideCase{"TemporaryNameTaken", "PIC.PCX", {"PIC.$$$"}, false, -1},
                          SideCase{"TemporaryNameTakenFullDisk", "PIC.PCX", {"PIC.$$$"}, true, 5000},
                          SideCase{"TemporaryNameTakenOldPicture", "PIC.PCX", {"PIC.$$$"}, true, -1},
                          SideCase{"TargetOfTheTemporaryExtension", "X.$$$", {"X.$$_"}, true, -1},
                          SideCase{"TargetOfTheTemporaryExtensionFullDisk", "X.$$$", {"X.$$_"}, false, 5000},
                          SideCase{"EveryNameTaken", "PIC.PCX", ALL_SIDE_NAMES, true, -1}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<SideCase, bool>>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + which(std::get<1>(i.param));
    });

// A rename or delete of the save that fails, at each of its steps, with an
// old picture in place.  The steps: the temporary file PIC.$$$ to PIC.PCX
// (refused: the name is taken), PIC.PCX aside to PIC.$$$ (taken) and then
// to PIC.$$0, PIC.$$$ to PIC.PCX, and the old picture deleted; on a failure
// the old picture is put back.
struct StepCase {
    const char* name;
    uint32_t fail_renames;
    uint32_t fail_deletes;
    int exit_status;
    std::map<std::string, std::string> files;  // "new": a complete new picture
    std::string last_line;                     // of the console
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class SaveSteps : public ::testing::TestWithParam<std::tuple<StepCase, bool>> {};

TEST_P(SaveSteps, OnePictureAlwaysHasAName) {
    const StepCase& t = std::get<0>(GetParam());
    bool dos = std::get<1>(GetParam());
    if (dos && !can_run_dos()) GTEST_SKIP() << "no emulator or no LUMIGRAB.COM";
    ScratchDir dir;
    lumitest::write_file(dir.file("PIC.PCX"), OLD);
    sim::MachineConfig c = lumitest::config_in(dir);
    c.testing.fail_renames = t.fail_renames;
    c.testing.fail_deletes = t.fail_deletes;
    sim::RunResult r = run(c, {"PIC.PCX"}, dos);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_status, t.exit_status);
    std::map<std::string, std::string> after = contents(dir);
    for (auto& [name, bytes] : after) {
        if (complete_picture(bytes)) bytes = "new";
    }
    EXPECT_EQ(after, t.files);
    EXPECT_TRUE(ends_with(r.console, dos ? dos_text(t.last_line) : t.last_line)) << r.console;
}

const std::string PRESS = "Press any key to continue\n";

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveSteps,
    ::testing::Combine(
        ::testing::Values(
            StepCase{"NoFault", 0, 0, 0, {{"PIC.PCX", "new"}}, PRESS},
            StepCase{"FirstAsideNameRefused", 1u << 2, 0, 0, {{"PIC.PCX", "new"}}, PRESS},
            StepCase{"NewPictureNotPutInPlace", 1u << 3, 0, 1, {{"PIC.PCX", OLD}}, "Can not create PIC.PCX\n"},
            StepCase{"EveryAsideNameRefused", 0x7FFEu, 0, 1, {{"PIC.PCX", OLD}}, "Can not create PIC.PCX\n"},
            StepCase{"OldPictureNotPutBack", 3u << 3, 0, 1, {{"PIC.$$$", "new"}, {"PIC.$$0", OLD}},
                     "Can not create PIC.PCX\nThe old picture is kept as PIC.$$0\n"},
            StepCase{"OldPictureNotDeleted", 0, 1, 0, {{"PIC.PCX", "new"}, {"PIC.$$0", OLD}}, PRESS},
            StepCase{"TemporaryFileNotDeleted", 1u << 3, 1, 1, {{"PIC.PCX", OLD}, {"PIC.$$$", "new"}},
                     "Can not create PIC.PCX\n"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<StepCase, bool>>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + which(std::get<1>(i.param));
    });

// A DOS device as the picture's name: the picture goes straight to the
// device, with no file made on the drive (neither the device's name nor a
// side name), and the save succeeds, also where nothing is attached to
// take the bytes.  DOS knows a device in any folder.
struct DeviceCase {
    const char* label;
    std::string name;
    bool console;  // the picture shows on the console
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.label; }

class DeviceTarget : public ::testing::TestWithParam<std::tuple<DeviceCase, bool>> {};

TEST_P(DeviceTarget, TakesThePictureStraight) {
    const DeviceCase& t = std::get<0>(GetParam());
    bool dos = std::get<1>(GetParam());
    if (dos && !can_run_dos()) GTEST_SKIP() << "no emulator or no LUMIGRAB.COM";
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("SUB"));
    lumitest::write_file(dir.file("SUB/PIC.PCX"), OLD);
    sim::RunResult r = run(lumitest::config_in(dir), {t.name}, dos);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_status, 0) << r.console;
    const std::string header("\x0A\x05\x01\x08", 4);  // a mode-19 PCX file's first bytes
    EXPECT_EQ(r.console.find(header) != std::string::npos, t.console);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"SUB"});
    EXPECT_EQ(contents_of(dir.file("SUB")), (std::map<std::string, std::string>{{"PIC.PCX", OLD}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceTarget,
    ::testing::Combine(::testing::Values(DeviceCase{"Nul", "NUL", false}, DeviceCase{"NulWithAnExtension", "nul.pcx", false},
                                         DeviceCase{"Con", "CON", true}, DeviceCase{"ConMixedCase", "Con.Pcx", true},
                                         DeviceCase{"Printer", "PRN", false}, DeviceCase{"Aux", "aux", false},
                                         DeviceCase{"Com1", "COM1", false}, DeviceCase{"Com4", "com4.x", false},
                                         DeviceCase{"Lpt1", "LPT1", false}, DeviceCase{"Lpt3", "Lpt3.pcx", false},
                                         DeviceCase{"NulInAFolder", "SUB\\NUL", false},
                                         DeviceCase{"NulOnDriveC", "C:NUL", false}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<DeviceCase, bool>>& i) {
        return std::string(std::get<0>(i.param).label) + "_" + which(std::get<1>(i.param));
    });

// A picture its owner may not write is read-only to DOS: the save leaves it
// as it was, bytes and mode.
class ReadOnly : public ::testing::TestWithParam<bool> {};

TEST_P(ReadOnly, PictureIsKept) {
    bool dos = GetParam();
    if (dos && !can_run_dos()) GTEST_SKIP() << "no emulator or no LUMIGRAB.COM";
    ScratchDir dir;
    lumitest::write_file(dir.file("PIC.PCX"), OLD);
    ASSERT_EQ(::chmod(dir.file("PIC.PCX").c_str(), 0444), 0);
    sim::RunResult r = run(lumitest::config_in(dir), {"PIC.PCX"}, dos);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(ends_with(r.console, dos ? "Can not create PIC.PCX\r\n" : "Can not create PIC.PCX\n")) << r.console;
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"PIC.PCX", OLD}}));
    struct stat st;
    ASSERT_EQ(::stat(dir.file("PIC.PCX").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

INSTANTIATE_TEST_SUITE_P(Both, ReadOnly, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return which(i.param); });

// The simulated DOS's file services on a read-only file: every change fails
// as access denied, and the file stays.
TEST(DosDrive, ReadOnlyFileRefusesEveryChange) {
    ScratchDir dir;
    lumitest::write_file(dir.file("RO.PCX"), OLD);
    lumitest::write_file(dir.file("OTHER"), "other");
    ASSERT_EQ(::chmod(dir.file("RO.PCX").c_str(), 0444), 0);
    sim::Machine m(lumitest::config_in(dir));
    EXPECT_EQ(m.file_create("RO.PCX"), -sim::DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(m.file_create_new("RO.PCX"), -sim::DOS_ERROR_FILE_EXISTS);
    EXPECT_EQ(m.file_delete("RO.PCX"), -sim::DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(m.file_rename("OTHER", "RO.PCX"), -sim::DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(m.file_attributes("RO.PCX"), sim::DOS_ATTR_ARCHIVE | sim::DOS_ATTR_READ_ONLY);
    EXPECT_EQ(m.file_attributes("OTHER"), sim::DOS_ATTR_ARCHIVE);
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"RO.PCX", OLD}, {"OTHER", "other"}}));
}

// Where a name lands on the drive, or how DOS refuses it.  The drive is
// dir/drive, with a folder SUB; beside the drive lies dir/outside, which no
// name may reach.
struct NameCase {
    const char* label;
    std::string name;
    int16_t error;       // of the create; 0: it opens
    std::string lands;   // the host file under the drive, or empty
    std::string console;  // what the write of "x" shows
    uint16_t written = 1;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class DosNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DosNames, LandInsideTheDrive) {
    const NameCase& t = GetParam();
    ScratchDir dir;
    std::string drive = dir.file("drive"), outside = dir.file("outside");
    std::filesystem::create_directories(drive + "/SUB");
    std::filesystem::create_directories(outside);
    lumitest::write_file(outside + "/X.PCX", "outside");
    std::filesystem::create_directory_symlink(outside, drive + "/OUT");
    std::filesystem::create_symlink(outside + "/X.PCX", drive + "/LINK.PCX");
    sim::MachineConfig c;
    c.directory = drive;
    sim::Machine m(c);
    bool create_new_refused = false;
    sim::RunResult r = m.run_with([&] {
        int16_t handle = m.file_create(t.name.c_str());
        if (t.error) {
            EXPECT_EQ(handle, -t.error);
        } else {
            ASSERT_GE(handle, 0);
            EXPECT_EQ(m.file_write(handle, "x", 1), t.written);
            EXPECT_EQ(m.file_close(handle), 0);
        }
        // The name exists now (a device always does), or cannot be made.
        create_new_refused = m.file_create_new(t.name.c_str()) < 0;
    });
    EXPECT_TRUE(create_new_refused);
    EXPECT_EQ(r.console, t.console);
    // Nothing outside the drive changed, and only the expected file appeared.
    EXPECT_EQ(lumitest::read_file(outside + "/X.PCX"), "outside");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(drive)) {
        if (e.is_regular_file() && !e.is_symlink())
            files.push_back(std::filesystem::relative(e.path(), drive).string());
    }
    EXPECT_EQ(files, t.lands.empty() ? std::vector<std::string>{} : std::vector<std::string>{t.lands});
    if (!t.lands.empty()) {
        EXPECT_EQ(lumitest::read_file(drive + "/" + t.lands), "x");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosNames,
    ::testing::Values(NameCase{"Plain", "X.PCX", 0, "X.PCX", ""},
                      NameCase{"LeadingSlashIsTheRoot", "/b5", 0, "b5", ""},
                      NameCase{"LeadingBackslashIsTheRoot", "\\X.PCX", 0, "X.PCX", ""},
                      NameCase{"DotDotStopsAtTheRoot", "..\\..\\X.PCX", 0, "X.PCX", ""},
                      NameCase{"DotDotThroughAFolder", "sub\\..\\..\\X.PCX", 0, "X.PCX", ""},
                      NameCase{"IntoAFolder", "C:\\SUB/X.PCX", 0, "SUB/X.PCX", ""},
                      NameCase{"DriveC", "C:X.PCX", 0, "X.PCX", ""},
                      NameCase{"DriveCLowerCase", "c:/X.PCX", 0, "X.PCX", ""},
                      NameCase{"OtherDrive", "D:X.PCX", sim::DOS_ERROR_PATH_NOT_FOUND, "", ""},
                      NameCase{"NoSuchFolder", "NOSUCH\\X.PCX", sim::DOS_ERROR_PATH_NOT_FOUND, "", ""},
                      NameCase{"TheRootItself", "\\", sim::DOS_ERROR_PATH_NOT_FOUND, "", ""},
                      NameCase{"Nul", "NUL", 0, "", ""},
                      NameCase{"NulWithAnExtension", "nul.pcx", 0, "", ""},
                      NameCase{"NulInAFolder", "SUB\\Nul.$$$", 0, "", ""},
                      NameCase{"Con", "CON", 0, "", "x"},
                      NameCase{"Printer", "lpt1.pcx", 0, "", ""},
                      NameCase{"SerialLine", "COM3", 0, "", ""},
                      NameCase{"DeviceAsAFolder", "NUL\\X.PCX", sim::DOS_ERROR_PATH_NOT_FOUND, "", ""},
                      NameCase{"SymlinkedFolderOut", "OUT\\X.PCX", sim::DOS_ERROR_PATH_NOT_FOUND, "", ""},
                      NameCase{"SymlinkedFileOut", "LINK.PCX", sim::DOS_ERROR_ACCESS_DENIED, "", ""}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });

// Deleting and renaming through the same names stays inside the drive too.
TEST(DosDrive, DeleteAndRenameStayInside) {
    ScratchDir dir;
    std::string drive = dir.file("drive"), outside = dir.file("outside");
    std::filesystem::create_directories(drive);
    std::filesystem::create_directories(outside);
    lumitest::write_file(outside + "/X.PCX", "outside");
    lumitest::write_file(drive + "/A", "a");
    std::filesystem::create_symlink(outside + "/X.PCX", drive + "/LINK.PCX");
    sim::MachineConfig c;
    c.directory = drive;
    sim::Machine m(c);
    std::string escape = "..\\outside\\X.PCX";
    EXPECT_EQ(m.file_delete(escape.c_str()), -sim::DOS_ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(m.file_delete((outside + "/X.PCX").c_str()), -sim::DOS_ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(m.file_delete("LINK.PCX"), -sim::DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(m.file_rename("A", escape.c_str()), -sim::DOS_ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(m.file_rename("LINK.PCX", "B"), -sim::DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(m.file_rename("A", "NUL"), -sim::DOS_ERROR_FILE_NOT_FOUND);  // a device is no file
    EXPECT_EQ(m.file_delete("nul"), -sim::DOS_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m.file_rename("A", "\\B"), 0);
    EXPECT_EQ(lumitest::read_file(drive + "/B"), "a");
    EXPECT_EQ(m.file_delete("C:/B"), 0);
    EXPECT_EQ(m.file_delete("B"), -sim::DOS_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(lumitest::read_file(outside + "/X.PCX"), "outside");
}

// Natively a faulty drive makes the save fail as DOS does after a critical
// error answered Fail (the DOS program's own handler is tested with it).
TEST(DriveFault, NativeSaveFailsAndKeepsTheOldPicture) {
    for (sim::DriveFault fault : {sim::DriveFault::write_protect, sim::DriveFault::not_ready}) {
        ScratchDir dir;
        lumitest::write_file(dir.file("PIC.PCX"), OLD);
        sim::MachineConfig c = lumitest::config_in(dir);
        c.drive_fault = fault;
        sim::Machine m(c);
        sim::RunResult r = sim::run_driver(m, {"PIC.PCX"});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_TRUE(ends_with(r.console, "Can not create PIC.PCX\n")) << r.console;
        EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"PIC.PCX", OLD}}));
        EXPECT_EQ(m.video().bios_mode(), 3);
    }
}

// The driver's own file name through the drive: "/b5" is a file name (the
// options end at the last argument) and lands at the drive's root, natively
// and in LUMIGRAB.COM.
class DriveRoot : public ::testing::TestWithParam<bool> {};

TEST_P(DriveRoot, AbsoluteNameLandsInTheDrive) {
    bool dos = GetParam();
    if (dos && !can_run_dos()) GTEST_SKIP() << "no emulator or no LUMIGRAB.COM";
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("drive"));
    sim::MachineConfig c;
    c.directory = dir.file("drive");
    // A name of DOS's 8.3 that no other run uses: "/" and the last six
    // characters of the test's own folder, then "b5".
    std::string folder = std::filesystem::path(dir.path()).filename().string();
    std::string name = "/" + folder.substr(folder.size() - 6) + "b5";
    sim::RunResult r = run(c, {name}, dos);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_status, 0) << r.console;
    EXPECT_TRUE(complete_picture(lumitest::read_file(dir.file("drive") + name)));
    EXPECT_FALSE(std::filesystem::exists(name)) << "the save reached the host's root";
}

INSTANTIATE_TEST_SUITE_P(Both, DriveRoot, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return which(i.param); });

}  // namespace
