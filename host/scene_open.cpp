// Opening the scene --scene names: which kind of scene a name is.
#include "host/scene_open.h"

namespace sim {

namespace {

bool open_camera(const std::string& device, Scene& scene, std::string& error) {
    std::shared_ptr<SceneSource> source;
    std::string why;
    if (!scene_detail::open_camera(device, source, why)) {
        error = "cannot open the camera " + device + ": " + why;
        return false;
    }
    scene = Scene::from_source(std::move(source));
    return true;
}

}  // namespace

bool open_scene(const std::string& what, double start_seconds, Scene& scene, std::string& error) {
    Scene s;
    if (what == "testcard") {
        s = Scene::test_card();
    } else if (what == "testcard:moving") {
        s = Scene::moving_test_card();
    } else if (what.rfind("camera:", 0) == 0) {
        // The prefix is 7 characters, so "camera:/dev/video0" opens "/dev/video0"; start_seconds
        // plays no part for a live camera.
        return open_camera(what.substr(7), scene, error);
    } else {
        // Any other name is taken as a file; the start time goes to the load itself, so this path
        // skips start_at below.
        return Scene::load(what, scene, error, start_seconds);
    }
    // Only the two test cards get here.
    s.start_at(start_seconds);
    scene = std::move(s);
    return true;
}

}  // namespace sim
