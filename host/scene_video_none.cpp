// Video files and webcams where FFmpeg's libraries are not built in (the
// web page): such scenes are refused with the reason.
#include "sim/scene.h"

namespace sim {
namespace scene_detail {

bool open_video(const std::string&, double, std::shared_ptr<SceneSource>&, std::string& error, bool*) {
    error = "not a picture this build reads (video files need FFmpeg's libraries, which the web page lacks)";
    return false;
}

bool open_camera(const std::string&, std::shared_ptr<SceneSource>&, std::string& error) {
    error = "webcams need FFmpeg's libraries, which the web page lacks";
    return false;
}

}  // namespace scene_detail
}  // namespace sim
