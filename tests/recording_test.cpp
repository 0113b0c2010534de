// --record: the monitor's frames of a run as an animation or a video,
// probed and decoded with FFmpeg's own tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/monitor.h"
#include "stb_image.h"
#include "tests/commands.h"
#include "tests/harness.h"

namespace {

using lumitest::read_file;
using lumitest::ScratchDir;
using lumitest::write_file;

using lumitest::LUMISIM;
using lumitest::LUMIGRAB;

using lumitest::Output;
using lumitest::run;


// The number after `"key": ` in a JSON text.
double json_number(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? NAN : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

// Where the recording ends: the last packet's time plus its duration, in
// seconds; and how many packets (frames) it holds.
void probe(const std::string& path, double& end, int& frames) {
    Output o = run("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path + "'");
    end = 0;
    frames = 0;
    size_t at = 0;
    while (at < o.text.size()) {
        size_t eol = o.text.find('\n', at);
        if (eol == std::string::npos) eol = o.text.size();
        double pts = 0, duration = 0;
        if (std::sscanf(o.text.c_str() + at, "%lf,%lf", &pts, &duration) == 2) {
            end = std::max(end, pts + duration);
            ++frames;
        }
        at = eol + 1;
    }
}

// The PNG scaled to 640x480, each pixel the one under it.
std::vector<uint8_t> scaled_png(const std::string& path) {
    int w = 0, h = 0, n = 0;
    uint8_t* p = stbi_load(path.c_str(), &w, &h, &n, 3);
    std::vector<uint8_t> out;
    if (!p) return out;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c) out.push_back(p[((size_t)(y * h / 480) * w + x * w / 640) * 3 + c]);
    stbi_image_free(p);
    return out;
}

// Of the recording's frames, decoded: the least mean difference per colour
// value from `picture` (0: one frame is exactly the picture).
double closest_frame(const std::string& path, const std::vector<uint8_t>& picture) {
    FILE* p = popen(("ffmpeg -v error -i '" + path + "' -vsync passthrough -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    if (!p) return INFINITY;
    std::vector<uint8_t> frame(picture.size());
    double best = INFINITY;
    while (fread(frame.data(), 1, frame.size(), p) == frame.size()) {
        double sum = 0;
        for (size_t i = 0; i < frame.size(); ++i) sum += std::abs((int)frame[i] - (int)picture[i]);
        best = std::min(best, sum / (double)frame.size());
    }
    pclose(p);
    return best;
}

// The decoded frames of a recording, 640x480 each.
std::vector<std::vector<uint8_t>> decoded_frames(const std::string& path) {
    std::vector<std::vector<uint8_t>> frames;
    FILE* p = popen(("ffmpeg -v error -i '" + path + "' -vsync passthrough -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    if (!p) return frames;
    std::vector<uint8_t> frame(640 * 480 * 3);
    while (fread(frame.data(), 1, frame.size(), p) == frame.size()) frames.push_back(frame);
    pclose(p);
    return frames;
}

// A graphics picture of w x h whose pixel (x, y) is colour (x + 2y) mod n of
// `colours`.
sim::Screen picture_of(int w, int h, const std::vector<uint32_t>& colours) {
    sim::Screen s;
    s.mode = 19;
    s.graphics = true;
    s.width = w;
    s.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = colours[(size_t)(x + 2 * y) % colours.size()];
            s.rgb.insert(s.rgb.end(), {(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c});
        }
    return s;
}

std::vector<uint8_t> scaled(const sim::Screen& s) {
    std::vector<uint8_t> out(640 * 480 * 3, 0);
    if (s.width == 0) return out;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c)
                out[((size_t)y * 640 + x) * 3 + c] = s.rgb[((size_t)(y * s.height / 480) * s.width + x * s.width / 640) * 3 + c];
    return out;
}

// A GIF's colours are the pictures' exactly, frame after frame, however
// the palettes change: 256 colours, then 256 others (more than one palette
// holds), a mix of both, the first again, a picture of another size, a
// screen without a picture (black), the first again, and it with a patch.
TEST(Recording, GifColoursStayExactAcrossPalettes) {
    if (!lumitest::have_tool("ffmpeg")) GTEST_SKIP() << "needs ffmpeg (Debian: ffmpeg)";
    std::vector<uint32_t> first, second, mixed, sixteen;
    for (uint32_t i = 0; i < 256; ++i) {
        first.push_back(i << 16 | (255 - i) << 8 | 7);
        second.push_back(i << 16 | i << 8 | 200);
        mixed.push_back(i % 2 ? first[i] : second[i]);
    }
    for (uint32_t i = 0; i < 16; ++i) sixteen.push_back(i * 0x111111u);
    sim::Screen partly = picture_of(320, 200, first);
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 140; ++x) std::copy_n(&partly.rgb[0], 3, &partly.rgb[((size_t)y * 320 + x) * 3]);
    const std::vector<sim::Screen> screens = {
        picture_of(320, 200, first), picture_of(320, 200, second), picture_of(320, 200, mixed),
        picture_of(320, 200, first), picture_of(640, 350, sixteen), sim::Screen{},
        picture_of(320, 200, first), partly,
    };
    ScratchDir dir;
    std::string error;
    std::unique_ptr<View> recording = open_recording(dir.file("colours.gif"), error);
    ASSERT_TRUE(recording) << error;
    for (size_t i = 0; i < screens.size(); ++i) {
        MonitorStatus status;
        status.virtual_seconds = (double)i / 30;
        recording->show(screens[i], status);
    }
    ASSERT_TRUE(recording->finish(error)) << error;
    auto frames = decoded_frames(dir.file("colours.gif"));
    ASSERT_EQ(frames.size(), screens.size());
    for (size_t i = 0; i < screens.size(); ++i) EXPECT_TRUE(frames[i] == scaled(screens[i])) << "frame " << i;
}

// The default capture recorded in each format: the run is the run without
// --record, byte for byte; the recording lasts the run's virtual time at 30
// frames a second and shows the captured picture.  The extension is taken
// in either case, and an older file of the name gives way to the new one.
TEST(Recording, EachFormatHoldsTheRunAtThirtyFramesASecond) {
    if (!lumitest::have_tool("ffprobe") || !lumitest::have_tool("ffmpeg")) GTEST_SKIP() << "needs ffprobe and ffmpeg (Debian: ffmpeg)";
    ScratchDir dir;
    const std::string in = "cd '" + dir.path() + "' && ";
    Output base = run(in + LUMISIM + " --keys auto --report base.json --screenshot shot.png -- BASE.PCX </dev/null");
    ASSERT_EQ(base.status, 0) << base.text;
    const std::string report = read_file(dir.file("base.json"));
    const double seconds = json_number(report, "virtual_duration_s");
    ASSERT_GT(seconds, 5) << report;
    const std::vector<uint8_t> picture = scaled_png(dir.file("shot.png"));
    ASSERT_EQ(picture.size(), 640u * 480 * 3);

    struct Case {
        const char* name;
        const char* codec;
        double worst_difference;  // from the captured picture, in the frame closest to it
        bool constant_rate;       // every frame time a frame of its own
    };
    const Case cases[] = {
        {"rec.gif", "gif", 0, false},
        {"rec.APNG", "apng", 0, false},
        {"rec.mp4", "h264", 2.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file(c.name), "an older file");
        std::filesystem::remove(dir.file("RUN.PCX"));  // each run makes it anew, as the first did
        Output o = run(in + LUMISIM + " --keys auto --report run.json --record " + c.name + " -- RUN.PCX </dev/null");
        ASSERT_EQ(o.status, 0) << o.text;
        EXPECT_EQ(read_file(dir.file("RUN.PCX")), read_file(dir.file("BASE.PCX")));
        EXPECT_EQ(read_file(dir.file("run.json")), report);
        for (const std::string& name : dir.entries()) EXPECT_NE(name[0], '.') << name;  // no temporary file stays

        Output stream = run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                            dir.file(c.name));
        EXPECT_EQ(stream.text, std::string(c.codec) + ",640,480\n");
        double end = 0;
        int frames = 0;
        probe(dir.file(c.name), end, frames);
        // From power-on to the frame after the run's end, in frames of
        // 1/30 s (a GIF counts its time in hundredths), and then the
        // finished picture for 2 s more.
        EXPECT_GT(end, seconds + 2);
        EXPECT_LT(end, seconds + 2 + 2.0 / 30 + 0.006);
        if (c.constant_rate) EXPECT_EQ(frames, std::lround(end * 30));
        else EXPECT_LT(frames, seconds * 30);  // pictures that stay are one longer frame
        EXPECT_LE(closest_frame(dir.file(c.name), picture), c.worst_difference);
        // The last frame is the finished picture, not the text screen the
        // driver leaves (a looping animation would flash the picture).
        std::vector<std::vector<uint8_t>> decoded = decoded_frames(dir.file(c.name));
        ASSERT_FALSE(decoded.empty());
        double sum = 0;
        for (size_t i = 0; i < picture.size(); ++i) sum += std::abs((int)decoded.back()[i] - (int)picture[i]);
        EXPECT_LE(sum / (double)picture.size(), c.worst_difference);
    }
}

// A recording that cannot be made stops the run before it starts: status 2,
// what is wrong, and nothing made or changed in the folder.
TEST(Recording, ImpossibleRecordingsStopBeforeTheRun) {
    ScratchDir dir;
    write_file(dir.file("rec.png"), "an older file");
    write_file(dir.file("plain"), "a file, not a folder");
    std::filesystem::create_directory(dir.file("folder.gif"));
    const char* cases[][2] = {
        {"rec.png", "cannot record rec.png: the recording must be a .gif, .apng or .mp4 file"},
        {"rec", "cannot record rec: the recording must be a .gif, .apng or .mp4 file"},
        {"missing/rec.gif", "cannot record missing/rec.gif: cannot write in the folder missing: No such file"},
        {"plain/rec.mp4", "cannot record plain/rec.mp4: cannot write in the folder plain: Not a directory"},
        {"folder.gif", "cannot record folder.gif: it is a folder"},
    };
    auto entries = [&] {
        auto names = dir.entries();
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = entries();
    for (auto& c : cases) {
        SCOPED_TRACE(c[0]);
        Output o = run("cd '" + dir.path() + "' && " + LUMIGRAB + " --record " + c[0] + " PIC.PCX </dev/null");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.text.rfind(std::string("lumigrab: ") + c[1], 0), 0u) << o.text;
        EXPECT_EQ(entries(), before);
    }
    EXPECT_EQ(read_file(dir.file("rec.png")), "an older file");
    EXPECT_EQ(read_file(dir.file("plain")), "a file, not a folder");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder.gif")));
}

// A run sent SIGTERM while it records (at the card's pace, a second in)
// ends as an interrupted run, status 1: its recording is complete under
// the name, and no temporary file is left.
TEST(Recording, TerminatedRunEndsAsAnInterruptedOne) {
    ScratchDir dir;
    write_file(dir.file("rec.gif"), "an older file");
    Output o = run("cd '" + dir.path() + "' && { " + LUMISIM +
                   " --keys auto --display none --speed 1 --record rec.gif -- PIC.PCX </dev/null >/dev/null & "
                   "sleep 1; kill -TERM $!; wait $!; echo \"status $?\"; }");
    EXPECT_NE(o.text.find("status 1\n"), std::string::npos) << o.text;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"rec.gif"});
    EXPECT_EQ(read_file(dir.file("rec.gif")).rfind("GIF89a", 0), 0u);
}

// A run killed at any moment of its recording, from its first instant to
// a second into the capture at the card's pace, leaves no file but the one
// of the recording's name (the recording has no name until it is
// complete).  SIGKILL, which nothing can catch, leaves that older file as
// it was; a signal the program can catch may end the run as an
// interrupted one, whose recording is then complete.  The runs go side by
// side, each in a folder of its own (as jobs of a shell without a
// terminal, which ignore SIGINT and SIGQUIT).
TEST(Recording, KilledAtAnyMomentLeavesNoFile) {
    struct Case {
        const char* signal;
        double after_s;
    };
    const Case cases[] = {{"KILL", 0.0}, {"KILL", 0.02}, {"KILL", 0.1}, {"KILL", 0.3}, {"KILL", 1.0},
                          {"TERM", 0.0}, {"TERM", 0.02}, {"TERM", 0.1}, {"HUP", 0.3}};
    ScratchDir dir;
    std::string script;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string folder = dir.file(std::to_string(i));
        std::filesystem::create_directory(folder);
        write_file(folder + "/rec.gif", "an older file");
        script += "( cd '" + folder + "' && { " + LUMISIM +
                  " --keys auto --display none --speed 1 --record rec.gif -- PIC.PCX </dev/null >/dev/null 2>&1 & "
                  "sleep " + std::to_string(cases[i].after_s) + "; kill -" + cases[i].signal +
                  " $!; wait $!; echo \"" + std::to_string(i) + " status $?\"; } ) &\n";
    }
    Output o = run(script + "wait");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].signal) + " after " + std::to_string(cases[i].after_s) + " s");
        std::string folder = dir.file(std::to_string(i));
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"rec.gif"});
        if (std::string(cases[i].signal) == "KILL") {
            EXPECT_TRUE(read_file(folder + "/rec.gif") == "an older file");
            EXPECT_NE(o.text.find(std::to_string(i) + " status 137"), std::string::npos) << o.text;
        }
    }
}

}  // namespace
