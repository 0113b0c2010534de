// What the camera shows: a 640 x 480 frame of luminance values (0 black to
// 1 white), made from a picture file or drawn as the test card.
#pragma once

#include <string>
#include <vector>

namespace sim {

class Scene {
public:
    static constexpr int WIDTH = 640;
    static constexpr int HEIGHT = 480;

    // The test card.
    static Scene test_card();
    // A uniform frame of one luminance.
    static Scene uniform(float luminance);
    // Any picture stb can decode (PNG, JPEG, BMP, PGM/PPM...), scaled to
    // 640 x 480.  On failure returns false and sets `error`.
    static bool load(const std::string& path, Scene& scene, std::string& error);
    // Built from a 640 x 480 luminance array.
    static Scene from_luminance(std::vector<float> luminance);

    float at(int x, int y) const { return luminance_[y * WIDTH + x]; }
    const std::vector<float>& luminance() const { return luminance_; }

private:
    std::vector<float> luminance_ = std::vector<float>(WIDTH * HEIGHT, 0.0f);
};

}  // namespace sim
