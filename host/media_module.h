// The media module: the parts of the host programs that need the big
// libraries (FFmpeg for video scenes, webcams and recordings; SDL2 for the
// window; chafa for the terminal view) are built as lumimedia.so beside
// the executables and loaded the first time a run needs one of them.  A
// run with no view and a still scene never loads it, and starts without
// binding the hundred or so libraries those bring in.
//
// The module uses a few functions of the program that loads it (the
// scene's resampling, the terminal's raw mode...): the programs export
// those (host/media_module.symbols) and nothing else.
#pragma once

#include <memory>
#include <string>

#include "sim/scene.h"

namespace sim {

// The module's file name, looked for in the folder of the running
// executable, then in the folder an installed tree keeps it in.
constexpr const char MEDIA_MODULE_NAME[] = "lumimedia.so";

// The address of the module's entry `name`, the module loaded on first
// use; null with the reason in `error` when it does not load (it is
// missing, or a library it needs is).
void* media_module_entry(const char* name, std::string& error);

// What the module offers the simulated PC: the scenes FFmpeg reads (see
// scene_detail in sim/scene.h).  Its entry "lumi_media_scenes" returns it.
struct MediaScenes {
    bool (*open_video)(const std::string& path, double start_seconds, std::shared_ptr<SceneSource>& source,
                       std::string& error, bool* moving);
    bool (*open_camera)(const std::string& device, std::shared_ptr<SceneSource>& source, std::string& error);
    CameraFrameDecoder* (*new_camera_decoder)();
    void (*delete_camera_decoder)(CameraFrameDecoder* decoder);
    bool (*convert_camera_frame)(CameraFrameDecoder& decoder, CameraPixels format, int width, int height,
                                 const uint8_t* data, size_t size, std::vector<float>& luminance, std::string& error);
};

}  // namespace sim
