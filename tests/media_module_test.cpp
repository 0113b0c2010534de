// The media module (lumimedia.so): loaded, with SDL2, chafa and FFmpeg's
// libraries, only by the runs that need it, and without it the programs
// still run what needs none of them and refuse the rest clearly.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/commands.h"
#include "tests/harness.h"

namespace {

using lumitest::LUMIGRAB;
using lumitest::LUMISIM;
using lumitest::ScratchDir;

// The file names the dynamic loader opened in a run of `command` in `dir`,
// as LD_DEBUG=files tells them ("file=NAME [0];  needed by ...").
std::set<std::string> files_loaded(const ScratchDir& dir, const std::string& command, int& status) {
    lumitest::Output o = lumitest::run("cd '" + dir.path() + "' && LD_DEBUG=files " + command);
    status = o.status;
    std::set<std::string> names;
    for (size_t at = o.text.find("file="); at != std::string::npos; at = o.text.find("file=", at + 5)) {
        size_t end = o.text.find_first_of(" ;\n", at);
        std::string path = o.text.substr(at + 5, end - at - 5);
        names.insert(std::filesystem::path(path).filename().string());
    }
    return names;
}

bool has_prefix(const std::set<std::string>& names, const std::string& prefix) {
    for (const std::string& n : names)
        if (n.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(MediaModule, LoadedOnlyByTheRunsThatNeedIt) {
    struct Case {
        const char* what;
        std::string command;
        int status;
        bool loads;
    };
    const Case cases[] = {
        {"the usage", LUMISIM + " --help", 0, false},
        {"lumigrab with nothing to show on", LUMIGRAB + " PIC.PCX </dev/null", 0, false},
        // A display server named, but no terminal to type in: no window.
        {"auto display without a terminal", "DISPLAY=:77 " + LUMISIM + " --keys auto -- PIC.PCX </dev/null", 0, false},
        {"a picture scene", LUMISIM + " --display none --keys auto --scene still.pgm -- PIC.PCX", 0, false},
        {"the moving test card", LUMISIM + " --display none --keys auto --scene testcard:moving -- PIC.PCX", 0, false},
        {"a recording", LUMISIM + " --display none --keys auto --record run.gif -- PIC.PCX", 0, true},
        // A file that is no picture may be a video: FFmpeg looks at it.
        {"a scene that is no picture", LUMISIM + " --display none --keys auto --scene notes.txt -- PIC.PCX", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        lumitest::write_file(dir.file("still.pgm"), "P5\n2 2\n255\n" + std::string("\x10\x80\xc0\xff", 4));
        lumitest::write_file(dir.file("notes.txt"), "no picture\n");
        int status = -1;
        std::set<std::string> names = files_loaded(dir, c.command, status);
        EXPECT_EQ(status, c.status);
        ASSERT_TRUE(has_prefix(names, "libc.so")) << "LD_DEBUG=files named no file";
        for (const char* library : {"lumimedia.so", "libSDL2", "libchafa", "libavcodec", "libavformat", "libswscale"})
            EXPECT_EQ(has_prefix(names, library), c.loads) << library;
    }
}

// A copy of lumisim in a folder where the module is missing, or is no
// module at all: a run that needs none of its parts is the same, and every
// part asked for is refused with the reason before the run.
TEST(MediaModule, WithoutItWhatNeedsItIsRefusedAndTheRestRuns) {
    ScratchDir ref;
    ASSERT_EQ(lumitest::run("cd '" + ref.path() + "' && " + LUMISIM + " --keys auto -- PIC.PCX").status, 0);
    struct Case {
        const char* options;
        const char* message;
    };
    const Case cases[] = {
        {"--display window", "lumisim: the window cannot open: the media module "},
        {"--display terminal", "lumisim: the terminal view cannot open: the media module "},
        {"--record run.gif", "lumisim: cannot record run.gif: the media module "},
        {"--scene notes.txt",
         "cannot read the scene notes.txt: not a picture this program reads, and video files need FFmpeg's libraries: "
         "the media module "},
        {"--scene camera:/dev/video0",
         "cannot open the camera /dev/video0: webcams need FFmpeg's libraries: the media module "},
    };
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "a module that does not load" : "no module");
        ScratchDir bin;
        const std::string lumisim = bin.file("lumisim");
        std::filesystem::copy_file(LUMISIM, lumisim);
        if (broken) lumitest::write_file(bin.file("lumimedia.so"), "not a shared object\n");
        const std::string reason = bin.file("lumimedia.so") + (broken ? " does not load (" : " is missing");
        {
            ScratchDir dir;
            lumitest::Output o = lumitest::run("cd '" + dir.path() + "' && " + lumisim + " --keys auto -- PIC.PCX");
            EXPECT_EQ(o.status, 0) << o.text;
            EXPECT_EQ(o.text.find("lumimedia"), std::string::npos) << o.text;
            EXPECT_TRUE(lumitest::read_file(dir.file("PIC.PCX")) == lumitest::read_file(ref.file("PIC.PCX")));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.options);
            ScratchDir dir;
            lumitest::write_file(dir.file("notes.txt"), "no picture\n");
            lumitest::Output o = lumitest::run("cd '" + dir.path() + "' && " + lumisim + " --keys auto " + c.options +
                                               " -- PIC.PCX </dev/null");
            EXPECT_EQ(o.status, 2) << o.text;
            EXPECT_NE(o.text.find(c.message + reason), std::string::npos) << o.text;
            EXPECT_FALSE(dir.exists("PIC.PCX"));  // nothing ran
        }
    }
}

}  // namespace
