// What the host programs' --scene names, opened as the camera's scene: a
// test card, a picture or video file, or a webcam.
#pragma once

#include <string>

#include "sim/scene.h"

namespace sim {

// "testcard", "testcard:moving", "camera:DEVICE" (a V4L2 webcam, showing
// its latest frame whenever asked: the frame of the wall clock, not of
// virtual time) or a picture or video file (Scene::load), its time
// `start_seconds` at machine time 0.  On failure returns false and sets
// `error`; `scene` is left as it was.
bool open_scene(const std::string& what, double start_seconds, Scene& scene, std::string& error);

}  // namespace sim
