// Loading the media module, and the scenes that come from it.
#include "host/media_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace sim {

namespace {

// The folder of the running executable, with its slash; "" if unknown.
std::string executable_folder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string s(path, (size_t)n);
    return s.substr(0, s.rfind('/') + 1);
}

// Where the module is: beside the program, as in the build's bin folder,
// else where `cmake --install` puts it, that folder's place relative to the
// programs' (LUMI_MEDIA_MODULE_INSTALL_DIR, e.g. "../lib/lumigrab"), so an
// installed program finds it wherever the tree was installed; "" when it is
// in neither.
std::string module_path(std::string& beside, std::string& installed) {
    const std::string folder = executable_folder();
    beside = folder + MEDIA_MODULE_NAME;
    if (access(beside.c_str(), F_OK) == 0) return beside;
#ifdef LUMI_MEDIA_MODULE_INSTALL_DIR
    installed = std::filesystem::path(folder + LUMI_MEDIA_MODULE_INSTALL_DIR "/" + MEDIA_MODULE_NAME)
                    .lexically_normal()
                    .string();
    if (access(installed.c_str(), F_OK) == 0) return installed;
#else
    (void)installed;  // a build with no install folder has only the one place
#endif
    return "";
}

void* module_handle(std::string& error) {
    static std::once_flag once;
    static void* handle = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        std::string beside, installed;
        std::string path = module_path(beside, installed);
        if (path.empty()) {
            failure = "the media module " + beside + " is missing" +
                      (installed.empty() ? "" : ", and so is " + installed);
            return;
        }
        // Local: the libraries it binds stay out of the program's own
        // symbol lookups.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            failure = "the media module " + path + " does not load (" + (why ? why : "no reason given") + ")";
        }
    });
    error = failure;
    return handle;
}

const MediaScenes* scenes(std::string& error) {
    auto entry = (const MediaScenes* (*)())media_module_entry("lumi_media_scenes", error);
    return entry ? entry() : nullptr;
}

}  // namespace

void* media_module_entry(const char* name, std::string& error) {
    void* handle = module_handle(error);
    if (handle == nullptr) return nullptr;
    void* entry = dlsym(handle, name);
    if (entry == nullptr) error = std::string("the media module has no ") + name;
    return entry;
}

namespace scene_detail {

bool open_video(const std::string& path, double start_seconds, std::shared_ptr<SceneSource>& source,
                std::string& error, bool* moving) {
    std::string why;
    const MediaScenes* media = scenes(why);
    if (media == nullptr) {
        error = "not a picture this program reads, and video files need FFmpeg's libraries: " + why;
        return false;
    }
    return media->open_video(path, start_seconds, source, error, moving);
}

bool open_camera(const std::string& device, std::shared_ptr<SceneSource>& source, std::string& error) {
    const MediaScenes* media = scenes(error);
    if (media == nullptr) {
        error = "webcams need FFmpeg's libraries: " + error;
        return false;
    }
    return media->open_camera(device, source, error);
}

}  // namespace scene_detail

CameraFrameConverter::CameraFrameConverter() {
    std::string error;
    if (const MediaScenes* media = scenes(error)) decoder_ = media->new_camera_decoder();
}

CameraFrameConverter::~CameraFrameConverter() {
    std::string error;
    if (decoder_ != nullptr) scenes(error)->delete_camera_decoder(decoder_);
}

bool CameraFrameConverter::convert(CameraPixels format, int width, int height, const uint8_t* data, size_t size,
                                   std::vector<float>& luminance, std::string& error) {
    const MediaScenes* media = scenes(error);
    if (media == nullptr || decoder_ == nullptr) {
        error = "camera frames need FFmpeg's libraries: " + error;
        return false;
    }
    return media->convert_camera_frame(*decoder_, format, width, height, data, size, luminance, error);
}

}  // namespace sim
