// What the camera shows: 640 x 480 frames of luminance values (0 black to
// 1 white), from a picture or video file, a webcam, or drawn as the test
// card.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/profile.h"

namespace sim {

// The largest picture a scene is made from: at most this many pixels on a
// side and in all.  Larger files are refused before they are decoded.
constexpr long long SCENE_MAX_SIDE = 16384;
constexpr long long SCENE_MAX_PIXELS = 50000000;

class SceneSource;

// How fast the ball of the moving test card crosses the frame, left to
// right, in frame columns a second of virtual time, and where it is: a
// white disc of MOVING_BALL_DIAMETER, centred on frame line MOVING_BALL_Y,
// its centre on frame column MOVING_BALL_START_X at scene time 0.  Once
// its left edge has left the frame it comes in again from the left.
constexpr double MOVING_BALL_SPEED = 40.0;
constexpr double MOVING_BALL_DIAMETER = 40.0;
constexpr double MOVING_BALL_START_X = 60.0;
constexpr int MOVING_BALL_Y = 180;
// The ball's centre (frame column) at scene time t.  It moves in whole
// columns: the scene changes when it steps.
double moving_ball_x(picos t);

// The scene is a source of frames in time: a picture is one frame for
// ever, a video its frames at their times, a webcam its latest frame.  The
// card shows the scene at a time (show) and then samples the frame of that
// time (at).  A Scene is cheap to copy: the frames and the source are
// shared; each copy keeps its own place in time.
class Scene {
public:
    static constexpr int WIDTH = 640;
    static constexpr int HEIGHT = 480;

    // A black frame.
    Scene();
    // The test card.
    static Scene test_card();
    // The test card with a ball crossing it (MOVING_BALL_*).
    static Scene moving_test_card();
    // A uniform frame of one luminance.
    static Scene uniform(float luminance);
    // A regular file holding a picture stb can decode (PNG, JPEG, BMP, GIF,
    // TGA...) or a netpbm gray or colour map (P2, P3, P5, P6, any maxval),
    // of at most SCENE_MAX_SIDE pixels on a side and SCENE_MAX_PIXELS in
    // all, scaled to 640 x 480; or, when it is no picture (or an animated
    // GIF), a video FFmpeg reads (MP4, AVI, MKV, WebM, GIF...), each frame
    // within the same limits and scaled alike, looping, its time
    // `start_seconds` at scene time 0.  On failure returns false and sets
    // `error` to the file's name and a reason; `scene` is left as it was.
    static bool load(const std::string& path, Scene& scene, std::string& error, double start_seconds = 0);
    // Built from a 640 x 480 luminance array.
    static Scene from_luminance(std::vector<float> luminance);
    // The frames of `source` (a video, a webcam), its scene time
    // `start_seconds` at machine time 0.
    static Scene from_source(std::shared_ptr<SceneSource> source, double start_seconds = 0);
    // From now on the scene's time `start_seconds` is at machine time 0 (a
    // moving scene started part way).
    void start_at(double start_seconds);

    // Makes the frame of machine time t the one at() reads.
    void show(picos t) {
        t += start_;
        if (t < begin_ || t >= end_) fetch(t);
    }
    float at(int x, int y) const {
        if (pixels_ == nullptr) draw();
        return pixels_[y * WIDTH + x];
    }
    // The frame's values, row by row (at(x, y) is pixels()[y * WIDTH + x]).
    const float* pixels() const {
        if (pixels_ == nullptr) draw();
        return pixels_;
    }
    const std::vector<float>& luminance() const {
        if (pixels_ == nullptr) draw();
        return *frame_;
    }

private:
    using Frame = std::shared_ptr<const std::vector<float>>;
    // A still frame made when it is first read, once a process (black, the
    // test card): a scene that is set up but never shows (a program that
    // only prints its usage) costs nothing.
    using Still = const Frame& (*)();
    explicit Scene(std::vector<float> luminance);
    explicit Scene(Still still) : still_(still) {}
    void fetch(picos t);
    void draw() const {
        frame_ = still_();
        pixels_ = frame_->data();
    }

    std::shared_ptr<SceneSource> source_;  // none: a still picture
    Still still_ = nullptr;                // a still drawn when first read
    mutable Frame frame_;
    mutable const float* pixels_ = nullptr;
    picos start_ = 0;            // scene time at machine time 0
    picos begin_ = 0, end_ = ~picos(0);  // scene times frame_ is shown for
};

// The frames of a scene in time.  frame_at gives the frame shown at scene
// time t and sets [begin, end) to the stretch of scene time it is shown
// for, which holds t.
class SceneSource {
public:
    virtual ~SceneSource() = default;
    virtual std::shared_ptr<const std::vector<float>> frame_at(picos t, picos& begin, picos& end) = 0;
};

// The pixel layouts a webcam hands over through V4L2.
enum class CameraPixels { yuyv422, mjpeg, gray8, rgb24 };

// The decoding state of a camera's frames (FFmpeg's, in the media module).
struct CameraFrameDecoder;

// Converts webcam frames, as V4L2 gives them, to the scene's 640 x 480
// luminance, scaled as pictures are.  One converter a camera: it keeps its
// JPEG decoder between frames.
class CameraFrameConverter {
public:
    CameraFrameConverter();
    ~CameraFrameConverter();
    CameraFrameConverter(const CameraFrameConverter&) = delete;
    CameraFrameConverter& operator=(const CameraFrameConverter&) = delete;
    // false with a reason in `error` for a frame too short, of no pixels or
    // too many, or a JPEG that does not decode (or when FFmpeg's libraries
    // cannot be loaded).
    bool convert(CameraPixels format, int width, int height, const uint8_t* data, size_t size,
                 std::vector<float>& luminance, std::string& error);

private:
    CameraFrameDecoder* decoder_ = nullptr;
};

namespace scene_detail {
// Box-filter resampling of a picture's 8-bit samples (`channels` a pixel:
// gray, gray and alpha, RGB or RGBA; rows `stride` bytes apart) onto the
// 640 x 480 frame, the colours weighed to luminance.
void resample(const uint8_t* samples, int64_t width, int64_t height, int channels, int64_t stride,
              std::vector<float>& frame);
// Why a picture of this size is refused, or "".
std::string size_problem(int64_t width, int64_t height);
// A video file, or the V4L2 webcam at `device`, as a source: false with a
// reason in `error`.
// `moving` (if given) is set to whether the video has more than one frame.
// An empty `error` with false: FFmpeg knows no such file.
bool open_video(const std::string& path, double start_seconds, std::shared_ptr<SceneSource>& source,
                std::string& error, bool* moving = nullptr);
bool open_camera(const std::string& device, std::shared_ptr<SceneSource>& source, std::string& error);
}  // namespace scene_detail

}  // namespace sim
