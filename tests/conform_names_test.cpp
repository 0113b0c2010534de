// DOS's file calls on names and devices, as DOS answers them.  NAMES.COM
// (tests/conform/names.S) makes the calls of a table appended to it, one
// after the other on one drive, and records each answer; it runs on the
// simulated DOS and in DOSBox, and both must give the answers worked out
// below from DOS's rules: each part of a name cut to 8.3, looked up without
// regard to case, DOS's refused characters and second dots, and the device
// names in any case, with any extension, in any folder there is.  Where
// DOSBox is known to part from DOS it has an answer of its own in the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/dos/dos_runner.h"
#include "tests/dos_harness.h"
#include "tests/dosbox_run.h"
#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using lumitest::ScratchDir;

struct Answer {
    uint16_t error = 0;        // DOS's error code; 0: the call succeeded
    uint16_t write_error = 0;  // of writing "x" to the handle a create or open gave
};

struct Call {
    const char* label;
    uint8_t ah, al;
    std::string name, to;
    Answer dos;
    std::optional<Answer> dosbox = std::nullopt;  // where DOSBox differs from DOS
};

constexpr uint16_t FILE_NOT_FOUND = 2, PATH_NOT_FOUND = 3, ACCESS_DENIED = 5, FILE_EXISTS = 80;
constexpr Answer OK{};

// In this order, on an empty drive (the later calls find what the earlier made).
const std::vector<Call> kCalls = {
    {"long name cut to 8.3", 0x3C, 0, "VERYLONGNAME.PCX", "", OK},
    {"long extension cut to 3", 0x3C, 0, "PIC.PCXX", "", OK},
    {"lower case finds the same file", 0x3C, 0, "pic.pcx", "", OK},
    {"both parts cut", 0x3C, 0, "ABCDEFGHI.JKLM", "", OK},
    {"lower case name", 0x3C, 0, "lower.pcx", "", OK},
    {"trailing dot is an empty extension", 0x3C, 0, "TRAIL.", "", OK},
    {"two dots", 0x3C, 0, "A.B.C", "", {FILE_NOT_FOUND}},
    {"two dots, one trailing", 0x3C, 0, "AB.CD.", "", {FILE_NOT_FOUND}},
    {"[", 0x3C, 0, "A[B", "", {PATH_NOT_FOUND}},
    {"]", 0x3C, 0, "A]B", "", {PATH_NOT_FOUND}},
    {"+", 0x3C, 0, "A+B", "", {PATH_NOT_FOUND}, OK},
    {"=", 0x3C, 0, "A=B", "", {PATH_NOT_FOUND}},
    {";", 0x3C, 0, "A;B", "", {PATH_NOT_FOUND}},
    {",", 0x3C, 0, "A,B", "", {PATH_NOT_FOUND}},
    {"quote", 0x3C, 0, "A\"B", "", {PATH_NOT_FOUND}},
    {"<", 0x3C, 0, "A<B", "", {PATH_NOT_FOUND}},
    {">", 0x3C, 0, "A>B", "", {PATH_NOT_FOUND}},
    {"|", 0x3C, 0, "A|B", "", {PATH_NOT_FOUND}},
    {"colon inside", 0x3C, 0, "A:B", "", {PATH_NOT_FOUND}},
    {"control character 01h", 0x3C, 0, "A\x01" "B", "", {PATH_NOT_FOUND}},
    {"control character 1Fh", 0x3C, 0, "A\x1F" "B", "", {PATH_NOT_FOUND}},
    {"DEL", 0x3C, 0, "A\x7F" "B", "", {PATH_NOT_FOUND}},
    {"wildcard *", 0x3C, 0, "A*B", "", {PATH_NOT_FOUND}, OK},
    {"wildcard ?", 0x3C, 0, "A?B", "", {PATH_NOT_FOUND}, OK},
    {"NUL", 0x3C, 0, "NUL", "", OK},
    {"nul with an extension", 0x3C, 0, "nul.pcx", "", OK},
    {"CON", 0x3C, 0, "CON", "", OK},
    {"PRN with an extension", 0x3C, 0, "PRN.X", "", OK},
    {"AUX", 0x3C, 0, "AUX", "", OK, Answer{0, PATH_NOT_FOUND}},
    {"COM1", 0x3C, 0, "com1", "", OK, Answer{0, PATH_NOT_FOUND}},
    {"COM4 with an extension", 0x3C, 0, "COM4.TXT", "", OK},
    {"LPT1", 0x3C, 0, "LPT1", "", OK},
    {"LPT3", 0x3C, 0, "Lpt3", "", OK},
    {"CLOCK$", 0x3C, 0, "CLOCK$", "", OK},
    {"COM5 is a file", 0x3C, 0, "COM5", "", OK},
    {"LPT4 is a file", 0x3C, 0, "LPT4", "", OK},
    {"device in a folder that does not exist", 0x3C, 0, "NOSUB\\NUL", "", {PATH_NOT_FOUND}},
    {"device in the root", 0x3C, 0, "\\NUL.$$$", "", OK},
    {"device as a folder", 0x3C, 0, "NUL\\X", "", {PATH_NOT_FOUND}},
    {"open NUL", 0x3D, 1, "NUL", "", OK},
    {"open con for reading and writing", 0x3D, 2, "con", "", OK},
    {"open PRN", 0x3D, 1, "PRN", "", OK},
    {"open a file", 0x3D, 1, "PIC.PCX", "", OK},
    {"open a file for reading: no write", 0x3D, 0, "pic.pcx", "", {0, ACCESS_DENIED}},
    {"open finds the long name's file", 0x3D, 1, "verylongname.pcx", "", OK},
    {"open finds the lower case file", 0x3D, 1, "LOWER.PCX", "", OK},
    {"open no file", 0x3D, 1, "NOFILE", "", {FILE_NOT_FOUND}},
    {"create new NUL", 0x5B, 0, "NUL", "", {FILE_EXISTS}},
    {"create new on another case", 0x5B, 0, "Pic.Pcx", "", {FILE_EXISTS}},
    {"create new", 0x5B, 0, "NEW.TXT", "", OK},
    {"delete NUL", 0x41, 0, "NUL", "", {FILE_NOT_FOUND}},
    {"delete CON with an extension", 0x41, 0, "CON.TXT", "", {FILE_NOT_FOUND}},
    {"delete two dots", 0x41, 0, "A.B.C", "", {FILE_NOT_FOUND}},
    {"delete nothing", 0x41, 0, "nofile", "", {FILE_NOT_FOUND}},
    {"delete in another case", 0x41, 0, "abcdefgh.jkl", "", OK},
    {"rename NUL", 0x56, 0, "NUL", "X.TXT", {FILE_NOT_FOUND}},
    {"rename to NUL", 0x56, 0, "NEW.TXT", "NUL", {FILE_NOT_FOUND}},
    {"rename to two dots", 0x56, 0, "NEW.TXT", "A.B.C", {FILE_NOT_FOUND}},
    {"rename from two dots", 0x56, 0, "A.B.C", "Y.TXT", {FILE_NOT_FOUND}},
    {"rename in another case", 0x56, 0, "new.txt", "renamed.txt", OK},
    {"rename onto a file", 0x56, 0, "RENAMED.TXT", "pic.pcx", {ACCESS_DENIED}},
    {"attributes of NUL", 0x43, 0, "NUL", "", {FILE_NOT_FOUND}},
    {"attributes in another case", 0x43, 0, "pic.pcx", "", OK},
    {"attributes of two dots", 0x43, 0, "A.B.C", "", {FILE_NOT_FOUND}},
    {"attributes with a trailing dot", 0x43, 0, "TRAIL.", "", OK},
};

// The names the drive shows afterwards (in upper case, as DOS shows them).
const std::vector<std::string> kDosFiles = {"COM5", "LOWER.PCX", "LPT4", "PIC.PCX", "RENAMED.TXT", "RESULTS.BIN",
                                            "TRAIL", "VERYLONG.PCX"};
// DOSBox makes files of names DOS refuses and of the devices it lacks.
const std::vector<std::string> kDosBoxExtraFiles = {"A*B", "A+B", "A?B", "CLOCK$", "COM4.TXT", "LPT3"};

std::string names_program() { return LUMI_DOS_DIR "/NAMES.COM"; }

// NAMES.COM with the table appended.
std::string program_with_table() {
    std::string program = lumitest::read_file(names_program());
    for (const Call& c : kCalls) {
        program += (char)c.ah;
        program += (char)c.al;
        program += c.name + '\0' + c.to + '\0';
    }
    return program + std::string(2, '\0');
}

std::string hex(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%Xh", v);
    return text;
}

bool opens(uint8_t ah) { return ah == 0x3C || ah == 0x3D || ah == 0x5B; }

std::string expected(const Call& c, const Answer& a) {
    if (a.error) return "error " + hex(a.error);
    if (opens(c.ah)) return a.write_error ? "handle 5h, write error " + hex(a.write_error) : "handle 5h, wrote 1h";
    if (c.ah == 0x43) return "attributes 20h";
    return "done";
}

// A record of RESULTS.BIN: the carry, AX and CX of the call, then the carry
// and AX of the write and the close.
std::string observed(const Call& c, const std::string& r) {
    auto word = [&](size_t at) { return (uint16_t)((uint8_t)r[at] | (uint8_t)r[at + 1] << 8); };
    if (r[0]) return "error " + hex(word(1));
    if (opens(c.ah)) {
        std::string text = "handle " + hex(word(1)) + (r[5] ? ", write error " : ", wrote ") + hex(word(6));
        return r[8] ? text + ", close error " + hex(word(9)) : text;
    }
    if (c.ah == 0x43) return "attributes " + hex(word(3));
    return "done";
}

// The names of a drive's files as DOS shows them (in upper case), less the
// test's own (DOSBox's configuration, log and home, the marker).
std::vector<std::string> dos_names(const std::vector<std::string>& entries) {
    std::vector<std::string> names;
    for (std::string name : entries) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return (char)std::toupper(ch); });
        if (name != "DONE.TXT" && name != "DOSBOX.CONF" && name != "DOSBOX.LOG" && name[0] != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void check_answers(const std::string& results, bool dosbox) {
    ASSERT_EQ(results.size(), kCalls.size() * 11);
    for (size_t i = 0; i < kCalls.size(); ++i) {
        const Call& c = kCalls[i];
        const Answer& a = dosbox && c.dosbox ? *c.dosbox : c.dos;
        EXPECT_EQ(observed(c, results.substr(i * 11, 11)), expected(c, a))
            << c.label << ": INT 21h AX=" << hex((uint16_t)(c.ah << 8 | c.al)) << " \"" << c.name << "\"";
    }
}

TEST(DosNameRules, OnTheSimulatedDos) {
    REQUIRE_EMULATOR();
    if (!fs::exists(names_program())) GTEST_SKIP() << names_program() << " has not been built";
    ScratchDir dir;
    fs::create_directory(dir.file("drive"));
    lumitest::write_file(dir.file("N.COM"), program_with_table());
    sim::MachineConfig config = lumitest::config_in(dir);
    config.directory = dir.file("drive");
    sim::Machine m(config);
    sim::RunResult r = sim::run_dos_program(m, dir.file("N.COM"), {});
    ASSERT_EQ(r.exit_status, 0) << r.failure;
    check_answers(lumitest::read_file(dir.file("drive/RESULTS.BIN")), false);
    EXPECT_EQ(dos_names(entries(dir.file("drive"))), kDosFiles);
    // The two writes to CON reached the console.
    EXPECT_EQ(r.console, "xx");
    // A new file keeps the case the program gave it; a file found in
    // another case keeps its own.
    EXPECT_EQ(entries(dir.file("drive")), (std::vector<std::string>{"COM5", "LPT4", "PIC.PCX", "RESULTS.BIN", "TRAIL", "VERYLONG.PCX",
                                               "lower.pcx", "renamed.txt"}));
    EXPECT_EQ(lumitest::read_file(dir.file("drive/renamed.txt")), "x");
}

TEST(DosNameRules, InDosBox) {
    std::string dosbox = lumidosbox::find_program("dosbox");
    if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
    if (!fs::exists(names_program())) GTEST_SKIP() << names_program() << " has not been built";
    ScratchDir dir;
    lumitest::write_file(dir.file("N.COM"), program_with_table());
    lumidosbox::DosBoxRun run(dosbox, {"MOUNT D " + dir.path(), "D:\\N.COM"}, {{}, "vgaonly", "fixed 20000", 30});
    ASSERT_TRUE(run.finished()) << "DOSBox did not run to the end";
    check_answers(run.file("RESULTS.BIN"), true);
    std::vector<std::string> files = kDosFiles;
    files.insert(files.end(), kDosBoxExtraFiles.begin(), kDosBoxExtraFiles.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dos_names(run.names()), files);
}

}  // namespace
