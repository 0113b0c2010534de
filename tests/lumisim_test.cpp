// The host programs as a user runs them: options, exit status, the report,
// the screenshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "stb_image.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

struct Output {
    int status;
    std::string text;
};

Output run(const std::string& command) {
    Output o{-1, ""};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
    int rc = pclose(p);
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return o;
}

const std::string LUMISIM = std::string(LUMI_BIN_DIR) + "/lumisim";
const std::string LUMIGRAB = std::string(LUMI_BIN_DIR) + "/lumigrab";

TEST(Lumisim, HelpListsTheMachineOptions) {
    Output o = run(LUMISIM + " --help");
    EXPECT_EQ(o.status, 0);
    for (const char* option : {"--scene", "--board", "--keys auto", "--cpu", "--signal-loss-after", "--report",
                               "--screenshot", "--adapter", "--drive"})
        EXPECT_NE(o.text.find(option), std::string::npos) << option;
}

TEST(Lumisim, BadMachineOptionsAreRefusedClearly) {
    const char* cases[][2] = {
        {"--board 0x10000", "not an I/O port"},
        {"--cpu z80", "no profile named z80"},
        {"--scene /nonexistent.png", "cannot read the scene"},
        {"--keys sometimes", "--keys takes the word auto"},
        {"--frobnicate", "unknown option --frobnicate"},
        {"--drive /nonexistent-folder", "--drive needs an existing folder"},
        {"--drive-fault sometimes", "--drive-fault takes write-protect or not-ready"},
    };
    for (auto& c : cases) {
        Output o = run(LUMISIM + " " + c[0] + " -- PIC.PCX");
        EXPECT_EQ(o.status, 2) << c[0];
        EXPECT_NE(o.text.find(c[1]), std::string::npos) << o.text;
    }
}

// The drive C: of the simulated DOS is the --drive folder, wherever lumisim
// runs, and a name that climbs or starts at the root stays in it.
TEST(Lumisim, DriveFolderHoldsTheFiles) {
    ScratchDir dir;
    std::string drive = dir.file("drive");
    std::filesystem::create_directories(drive);
    Output o = run("cd '" + dir.path() + "' && " + LUMISIM + " --keys auto --drive drive -- '\\..\\..\\PIC.PCX'");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_TRUE(std::filesystem::exists(drive + "/PIC.PCX"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"drive"});
}

TEST(Lumigrab, DefaultRunWithStandardInputExhausted) {
    ScratchDir dir;
    Output o = run("cd '" + dir.path() + "' && " + LUMIGRAB + " pic.pcx </dev/null");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("Press any key to continue"), std::string::npos);
    EXPECT_TRUE(dir.exists("pic.pcx"));
}

TEST(Lumisim, ReportAndScreenshotOfASavedCapture) {
    ScratchDir dir;
    std::string report = dir.file("run.json"), shot = dir.file("shot.png");
    Output o = run("cd '" + dir.path() + "' && " + LUMISIM + " --keys auto --board 768 --report run.json --screenshot shot.png -- /m13 PIC.PCX");
    ASSERT_EQ(o.status, 0) << o.text;
    std::string json = lumitest::read_file(report);
    for (const char* fact : {"\"board_port\": 768", "\"board_found\": true", "\"fields_delivered\": ", "\"first_sweep_column\": ",
                             "\"protocol_faults\": {\"total\": 0", "\"virtual_duration_s\": ", "\"exit_status\": 0"})
        EXPECT_NE(json.find(fact), std::string::npos) << fact << "\n" << json;
    // The screenshot holds the PCX file's pixels in its colours.
    int w, h, n;
    unsigned char* png = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    std::string pixels((const char*)png, (size_t)w * h * 3);
    stbi_image_free(png);
    Output pcx = run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                     "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" + dir.file("PIC.PCX") + "'");
    EXPECT_TRUE(pcx.text == pixels) << "screenshot and PCX differ";
}

TEST(Lumisim, NoBoardReportsAndExitsWithOne) {
    ScratchDir dir;
    Output o = run("cd '" + dir.path() + "' && " + LUMISIM + " --keys auto --board none --report run.json -- PIC.PCX");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.text.find("No Video Signal Detected"), std::string::npos);
    std::string json = lumitest::read_file(dir.file("run.json"));
    EXPECT_NE(json.find("\"board_port\": null"), std::string::npos) << json;
    EXPECT_FALSE(dir.exists("PIC.PCX"));
}

}  // namespace
