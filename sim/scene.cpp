#include "sim/scene.h"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#include "stb_image.h"

namespace sim {

namespace {

void fill(std::vector<float>& f, int x0, int y0, int x1, int y1, float v) {
    for (int y = std::max(0, y0); y < std::min(Scene::HEIGHT, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(Scene::WIDTH, x1); ++x) f[y * Scene::WIDTH + x] = v;
}

}  // namespace

// The test card, laid out for the captures' windows (mode 19 shows frame
// lines 40 to 438, every mode shows columns 0 to 639):
//  - a background darker at the top than at the bottom, in soft bands;
//  - a white frame on the outermost columns and on the frame line pairs
//    0-1, 40-41, 438-439 and 478-479, so that a lost edge row or column is
//    missing at once;
//  - a 64-step gray ramp across the middle, black to white;
//  - two field patches: white on even frame lines only (left, "A") and on
//    odd lines only (right, "B"), so a capture that starts on the wrong
//    field swaps what the two show;
//  - a staircase of one-field-line steps and a diagonal, which comb when
//    the fields are out of order;
//  - a filled circle and a black corner notch at the top left, for
//    geometry and orientation.
// Every horizontal edge but the field patches' lies between a frame line
// pair (one line of each field), so that both fields see it alike and the
// alignment's field-order test is not led astray by lines one field lacks.
Scene Scene::test_card() {
    Scene s;
    std::vector<float>& f = s.luminance_;
    // Background: a gradient with soft horizontal bands, vertical detail
    // of the kind the field-order test needs wherever it looks.
    for (int y = 0; y < HEIGHT; ++y)
        fill(f, 0, y, WIDTH, y + 1, (float)(0.15 + 0.3 * y / (HEIGHT - 1) + 0.08 * std::sin(y * 2 * M_PI / 24)));
    // Circle, drawn in line pairs.
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            double dx = x - 320.0, dy = (y & ~1) + 1 - 240.0;
            if (dx * dx + dy * dy < 170.0 * 170.0) f[y * WIDTH + x] = 0.5f;
        }
    // Gray ramp: 64 steps of 10 columns, frame lines 200 to 279.
    for (int step = 0; step < 64; ++step) fill(f, step * 10, 200, step * 10 + 10, 280, step / 63.0f);
    // Field patches, in the middle columns: the alignment looks at columns
    // 540 to 197 (cyclically) for every horizontal centering.
    for (int y = 80; y < 160; ++y) {
        fill(f, 220, y, 310, y + 1, (y % 2 == 0) ? 1.0f : 0.0f);
        fill(f, 330, y, 420, y + 1, (y % 2 == 1) ? 1.0f : 0.0f);
    }
    // Staircase: steps of one field line (two frame lines), 4 columns wide.
    for (int i = 0; i < 40; ++i) fill(f, 240 + i * 4, 320 + 2 * i, 244 + i * 4, 400, 1.0f);
    // Diagonal, one field line thick.
    for (int i = 0; i < 120; ++i) fill(f, 60 + i, 300 + 2 * (i / 4), 62 + i, 302 + 2 * (i / 4), 1.0f);
    // Frame.
    fill(f, 0, 0, 2, HEIGHT, 1.0f);
    fill(f, WIDTH - 2, 0, WIDTH, HEIGHT, 1.0f);
    for (int y : {0, 40, 438, 478}) fill(f, 0, y, WIDTH, y + 2, 1.0f);
    // Orientation notch.
    fill(f, 2, 42, 40, 80, 0.0f);
    return s;
}

Scene Scene::uniform(float luminance) {
    Scene s;
    std::fill(s.luminance_.begin(), s.luminance_.end(), luminance);
    return s;
}

Scene Scene::from_luminance(std::vector<float> luminance) {
    Scene s;
    if (luminance.size() == s.luminance_.size()) s.luminance_ = std::move(luminance);
    return s;
}

bool Scene::load(const std::string& path, Scene& scene, std::string& error) {
    // Loaded in the file's own channels and converted here: stb's own
    // conversion of 16-bit gray PNM files to RGB crashes.
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &n, 0);
    if (pixels == nullptr) {
        error = std::string("cannot read the scene ") + path + ": " + stbi_failure_reason();
        return false;
    }
    // Box-filter resampling onto the 640 x 480 frame.
    Scene s;
    for (int y = 0; y < HEIGHT; ++y) {
        int sy0 = y * h / HEIGHT, sy1 = std::max(sy0 + 1, (y + 1) * h / HEIGHT);
        for (int x = 0; x < WIDTH; ++x) {
            int sx0 = x * w / WIDTH, sx1 = std::max(sx0 + 1, (x + 1) * w / WIDTH);
            double sum = 0;
            int count = 0;
            for (int yy = sy0; yy < sy1; ++yy)
                for (int xx = sx0; xx < sx1; ++xx) {
                    const unsigned char* p = pixels + n * (yy * w + xx);
                    sum += n < 3 ? p[0] : 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                    ++count;
                }
            s.luminance_[y * WIDTH + x] = (float)(sum / count / 255.0);
        }
    }
    stbi_image_free(pixels);
    scene = std::move(s);
    return true;
}

}  // namespace sim
