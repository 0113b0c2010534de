// Scenes that move: the moving test card, video files, and the webcam's
// frame conversion.  A capture takes one column a field, left to right, so
// each picture column shows the scene as it stood at its own field's time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "targets/sim/run_driver.h"
#include "sim/card.h"
#include "sim/machine.h"
#include "sim/scene.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;
using sim::Card;
using sim::NTSC_TIMING;

constexpr int PICTURE_WIDTH = 320, PICTURE_HEIGHT = 200;

struct Capture {
    sim::RunResult result;
    std::vector<uint8_t> pixels;  // the mode-19 picture, 320 x 200 gray levels
    std::string pcx;
    uint64_t wake_field = 0;
    int64_t first_sweep_column = 0;
};

Capture capture(const ScratchDir& dir, sim::Scene scene) {
    sim::MachineConfig config = lumitest::config_in(dir);
    config.scene = std::move(scene);
    sim::Machine m(config);
    Capture c;
    c.result = sim::run_driver(m, {"/m19", "PIC.PCX"});
    c.pixels = m.video().last_graphics_screen().index;
    c.pcx = lumitest::read_file(dir.file("PIC.PCX"));
    if (m.card() && !m.card()->sessions().empty()) {
        const sim::CardSession& s = m.card()->sessions().back();
        c.wake_field = s.wake_field;
        c.first_sweep_column = s.last_sweep_column - 639;  // a capture takes 640 fields
    }
    return c;
}

// Mode 19 reads picture column x from the first of its two fields, capture
// column 2x, and row y from that field's sample 20 + y (frame line
// 2 (20 + y)).  The field's time (machine time, the signal not offset) and
// the frame column it sampled:
double column_time_s(const Capture& c, int x) {
    uint64_t field = c.wake_field + (uint64_t)c.first_sweep_column + 2 * (uint64_t)x;
    return (double)(field * NTSC_TIMING.field) / (double)sim::PS_PER_S;
}
int frame_column(const Capture& c, int x) {
    return (int)(((c.first_sweep_column + 2 * x - Card::SWEEP_OFFSET) % 640 + 640) % 640);
}
int frame_line(int y) { return 2 * (20 + y); }

// The gray level a capture draws for a uniform scene of this luminance.
int level_of(float luminance) {
    sim::Card card(0x220, sim::Scene::uniform(luminance), -1);
    return lumitest::default_level(card.raw_sample(0, 0));
}

bool have_ffmpeg() { return std::system("ffmpeg -nostdin -version >/dev/null 2>&1") == 0; }

// Runs the ffmpeg command line in `dir`; true when it succeeded.
bool ffmpeg(const ScratchDir& dir, const std::string& arguments) {
    return std::system(("cd '" + dir.path() + "' && ffmpeg -nostdin -loglevel error -y " + arguments).c_str()) == 0;
}

void write_pgm(const std::string& path, int w, int h, const std::vector<uint8_t>& samples) {
    lumitest::write_file(path, "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
                                   std::string(samples.begin(), samples.end()));
}

TEST(MovingTestCard, TheBallIsCaughtWhereItStoodAtEachColumnsField) {
    ScratchDir dir;
    Capture c = capture(dir, sim::Scene::moving_test_card());
    ASSERT_EQ(c.result.exit_status, 0);
    ASSERT_EQ(c.pixels.size(), (size_t)PICTURE_WIDTH * PICTURE_HEIGHT);
    // The ball on the card as the documented constants place it: its centre
    // MOVING_BALL_START_X + MOVING_BALL_SPEED * t, drawn white.
    const double r = sim::MOVING_BALL_DIAMETER / 2;
    const int white = level_of(1.0f);
    int ball_rows = 0, widest = 0;
    for (int y = 0; y < PICTURE_HEIGHT; ++y) {
        double dy = frame_line(y) + 1 - sim::MOVING_BALL_Y;  // the ball is drawn in line pairs
        int want_first = -1, want_last = -1, got_first = -1, got_last = -1;
        for (int x = 2; x < PICTURE_WIDTH - 2; ++x) {
            double cx = sim::MOVING_BALL_START_X + sim::MOVING_BALL_SPEED * column_time_s(c, x);
            double dx = frame_column(c, x) + 0.5 - cx;
            if (dx * dx + dy * dy < r * r) {
                if (want_first < 0) want_first = x;
                want_last = x;
            }
            if (y > 0 && y < PICTURE_HEIGHT - 1 && c.pixels[y * PICTURE_WIDTH + x] == white) {
                if (got_first < 0) got_first = x;
                got_last = x;
            }
        }
        if (want_first < 0) continue;  // other white of the card lies outside the ball's rows
        ++ball_rows;
        widest = std::max(widest, want_last - want_first + 1);
        EXPECT_NEAR(got_first, want_first, 1) << "row " << y;
        EXPECT_NEAR(got_last, want_last, 1) << "row " << y;
        // One stretch of white, no gaps.
        for (int x = got_first; x >= 0 && x <= got_last; ++x)
            EXPECT_EQ(c.pixels[y * PICTURE_WIDTH + x], white) << "row " << y << " column " << x;
    }
    // Twenty rows of a 40-line ball, and the smear: moving with the sweep
    // at 40 of its 59.94 columns a second, it is caught over three times
    // its 20 picture columns.
    EXPECT_GE(ball_rows, 19);
    EXPECT_GE(widest, 55);
}

TEST(VideoScene, AVideoOfAPicturesFramesCapturesAsThePicture) {
    if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg command is not installed";
    ScratchDir dir;
    // A colour picture, and a lossless video of five frames of it (ffv1
    // keeps the RGB samples); the video's file name says nothing of it.
    ASSERT_TRUE(ffmpeg(dir, "-f lavfi -i testsrc=size=400x300:rate=1 -frames:v 1 still.png"));
    ASSERT_TRUE(ffmpeg(dir, "-loop 1 -framerate 2 -i still.png -frames:v 5 -c:v ffv1 -pix_fmt bgr0 -f matroska video.bin"));
    sim::Scene still, video;
    std::string error;
    ASSERT_TRUE(sim::Scene::load(dir.file("still.png"), still, error)) << error;
    ASSERT_TRUE(sim::Scene::load(dir.file("video.bin"), video, error)) << error;
    ScratchDir a, b;
    Capture from_still = capture(a, still), from_video = capture(b, video);
    ASSERT_EQ(from_still.result.exit_status, 0);
    ASSERT_EQ(from_video.result.exit_status, 0);
    EXPECT_FALSE(from_still.pcx.empty());
    EXPECT_TRUE(from_video.pcx == from_still.pcx) << "the PCX files differ";
    EXPECT_TRUE(from_video.pixels == from_still.pixels) << "the pictures differ";
}

TEST(VideoScene, EachColumnShowsTheFrameOfItsFieldsTimeLooping) {
    if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg command is not installed";
    ScratchDir dir;
    // Three uniform frames of one second each: dark, middle, light.
    const uint8_t grays[3] = {40, 128, 215};
    for (int k = 0; k < 3; ++k)
        write_pgm(dir.file("f" + std::to_string(k) + ".pgm"), 64, 48, std::vector<uint8_t>(64 * 48, grays[k]));
    ASSERT_TRUE(ffmpeg(dir, "-framerate 1 -i f%d.pgm -c:v ffv1 -pix_fmt gray three.mkv"));
    int levels[3];
    for (int k = 0; k < 3; ++k) levels[k] = level_of(grays[k] / 255.0f);
    ASSERT_NE(levels[0], levels[1]);
    ASSERT_NE(levels[1], levels[2]);
    // Started 1.5 s into the video, and at 7.25 s: 2.4 times round.
    for (double start : {1.5, 7.25}) {
        sim::Scene scene;
        std::string error;
        ASSERT_TRUE(sim::Scene::load(dir.file("three.mkv"), scene, error, start)) << error;
        ScratchDir run;
        Capture c = capture(run, scene);
        ASSERT_EQ(c.result.exit_status, 0);
        int changes = 0, checked = 0;
        for (int x = 0; x < PICTURE_WIDTH; ++x) {
            double t = start + column_time_s(c, x);
            if (std::fabs(t - std::round(t)) < 0.005) continue;  // at a frame's change
            int frame = (int)std::fmod(std::floor(t), 3.0);
            for (int y : {10, 100, 190}) EXPECT_EQ(c.pixels[y * PICTURE_WIDTH + x], levels[frame]) << start << " column " << x << " row " << y;
            ++checked;
            if (x > 0 && c.pixels[100 * PICTURE_WIDTH + x] != c.pixels[100 * PICTURE_WIDTH + x - 1]) ++changes;
        }
        EXPECT_GT(checked, 300);
        EXPECT_GE(changes, 9);  // about 10.7 s of columns: ten changes of frame
    }
}

struct BadScene {
    const char* name;
    std::string file;         // written to the scratch folder as SCENE, unless empty with ffmpeg set
    const char* ffmpeg_args;  // makes SCENE instead
    const char* scene;        // --scene's value; nullptr: the file
    const char* message;
};

class BadSceneIsRefused : public ::testing::TestWithParam<BadScene> {};

TEST_P(BadSceneIsRefused, WithStatus2AndTheReason) {
    const BadScene& b = GetParam();
    ScratchDir dir;
    if (b.ffmpeg_args) {
        if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg command is not installed";
        ASSERT_TRUE(ffmpeg(dir, b.ffmpeg_args));
    } else if (!b.scene) {
        lumitest::write_file(dir.file("SCENE"), b.file);
    }
    std::string scene = b.scene ? b.scene : dir.file("SCENE");
    std::string command = std::string(LUMI_BIN_DIR) + "/lumisim --keys auto --speed max --drive '" + dir.path() +
                          "' --scene '" + scene + "' -- PIC.PCX </dev/null 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int rc = pclose(p);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << out;
    EXPECT_NE(out.find(b.message), std::string::npos) << out;
    EXPECT_FALSE(dir.exists("PIC.PCX"));  // nothing ran
}

INSTANTIATE_TEST_SUITE_P(
    Scene, BadSceneIsRefused,
    ::testing::Values(
        BadScene{"Text", "neither a picture nor a video\n", nullptr, nullptr,
                 "SCENE: not a picture or video this program reads"},
        BadScene{"Empty", "", nullptr, nullptr, "SCENE: the file is empty"},
        BadScene{"CutVideo", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9), nullptr, nullptr, "cannot read the scene"},
        BadScene{"AudioOnly", "", "-f lavfi -i sine=duration=1 -c:a flac -f matroska SCENE", nullptr,
                 "SCENE: the file has no video stream"},
        BadScene{"NoCamera", "", nullptr, "camera:/nonexistent",
                 "cannot open the camera /nonexistent: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The webcam's frames as V4L2 hands them over, fed in directly.
TEST(CameraFrames, ConvertToTheScenesLuminance) {
    sim::CameraFrameConverter converter;
    std::vector<float> lum;
    std::string error;
    // YUYV of the video range: a dark left half (Y 16, black), a light right
    // half (Y 235, white), colour difference neutral; 320 x 240, scaled up.
    {
        std::vector<uint8_t> yuyv;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; x += 2) {
                uint8_t luma = x < 160 ? 16 : 235;
                yuyv.insert(yuyv.end(), {luma, 128, luma, 100});
            }
        ASSERT_TRUE(converter.convert(sim::CameraPixels::yuyv422, 320, 240, yuyv.data(), yuyv.size(), lum, error)) << error;
        ASSERT_EQ(lum.size(), (size_t)sim::Scene::WIDTH * sim::Scene::HEIGHT);
        EXPECT_NEAR(lum[100 * 640 + 10], 0.0f, 1.0f / 255);
        EXPECT_NEAR(lum[400 * 640 + 630], 1.0f, 1.0f / 255);
        // One byte short of the frame.
        EXPECT_FALSE(converter.convert(sim::CameraPixels::yuyv422, 320, 240, yuyv.data(), yuyv.size() - 1, lum, error));
        EXPECT_NE(error.find("less than its 320 x 240 pixels"), std::string::npos) << error;
    }
    // Gray and RGB samples are taken as a picture's.
    {
        std::vector<uint8_t> gray = {0, 255, 51, 102};  // 2 x 2
        ASSERT_TRUE(converter.convert(sim::CameraPixels::gray8, 2, 2, gray.data(), gray.size(), lum, error)) << error;
        EXPECT_FLOAT_EQ(lum[0], 0.0f);
        EXPECT_FLOAT_EQ(lum[639], 1.0f);
        EXPECT_FLOAT_EQ(lum[479 * 640], 0.2f);
        std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0};  // 2 x 1: red, green
        ASSERT_TRUE(converter.convert(sim::CameraPixels::rgb24, 2, 1, rgb.data(), rgb.size(), lum, error)) << error;
        EXPECT_NEAR(lum[0], 0.299f, 1e-5);
        EXPECT_NEAR(lum[639], 0.587f, 1e-5);
    }
    EXPECT_FALSE(converter.convert(sim::CameraPixels::gray8, 0, 4, nullptr, 0, lum, error));
    EXPECT_NE(error.find("no pixels"), std::string::npos) << error;
}

TEST(CameraFrames, MjpegFramesDecode) {
    if (!have_ffmpeg()) GTEST_SKIP() << "the ffmpeg command is not installed (it makes the JPEG frame)";
    ScratchDir dir;
    // A webcam's JPEG frame (4:2:2, full range): black left, white right.
    ASSERT_TRUE(ffmpeg(dir, "-f lavfi -i color=black:size=160x120 -vf drawbox=x=80:y=0:w=80:h=120:color=white:t=fill "
                            "-frames:v 1 -pix_fmt yuvj422p -f mjpeg frame.jpg"));
    std::string jpeg = lumitest::read_file(dir.file("frame.jpg"));
    ASSERT_FALSE(jpeg.empty());
    sim::CameraFrameConverter converter;
    std::vector<float> lum;
    std::string error;
    for (int round = 0; round < 2; ++round) {  // the decoder is kept between frames
        ASSERT_TRUE(converter.convert(sim::CameraPixels::mjpeg, 160, 120, (const uint8_t*)jpeg.data(), jpeg.size(), lum,
                                      error))
            << error;
        EXPECT_NEAR(lum[240 * 640 + 100], 0.0f, 0.02f);
        EXPECT_NEAR(lum[240 * 640 + 540], 1.0f, 0.02f);
    }
    std::string damaged = jpeg.substr(0, 20);
    EXPECT_FALSE(converter.convert(sim::CameraPixels::mjpeg, 160, 120, (const uint8_t*)damaged.data(), damaged.size(),
                                   lum, error));
    EXPECT_NE(error.find("JPEG frame does not decode"), std::string::npos) << error;
    // And it still decodes a good frame after a damaged one.
    EXPECT_TRUE(converter.convert(sim::CameraPixels::mjpeg, 160, 120, (const uint8_t*)jpeg.data(), jpeg.size(), lum,
                                  error))
        << error;
}

}  // namespace
