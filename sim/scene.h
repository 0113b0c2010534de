// What the camera shows: a 640 x 480 frame of luminance values (0 black to
// 1 white), made from a picture file or drawn as the test card.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The largest picture a scene is made from: at most this many pixels on a
// side and in all.  Larger files are refused before they are decoded.
constexpr long long SCENE_MAX_SIDE = 16384;
constexpr long long SCENE_MAX_PIXELS = 50000000;

class Scene {
public:
    static constexpr int WIDTH = 640;
    static constexpr int HEIGHT = 480;

    // The test card.
    static Scene test_card();
    // A uniform frame of one luminance.
    static Scene uniform(float luminance);
    // A regular file holding a picture stb can decode (PNG, JPEG, BMP, GIF,
    // TGA...) or a netpbm gray or colour map (P2, P3, P5, P6, any maxval),
    // of at most SCENE_MAX_SIDE pixels on a side and SCENE_MAX_PIXELS in
    // all, scaled to 640 x 480.  On failure returns false and sets `error`
    // to the file's name and a reason; `scene` is left as it was.
    static bool load(const std::string& path, Scene& scene, std::string& error);
    // Built from a 640 x 480 luminance array.
    static Scene from_luminance(std::vector<float> luminance);

    float at(int x, int y) const { return luminance_[y * WIDTH + x]; }
    const std::vector<float>& luminance() const { return luminance_; }

private:
    std::vector<float> luminance_ = std::vector<float>(WIDTH * HEIGHT, 0.0f);
};

}  // namespace sim
