// The host programs' views, from the media module (apps/media_views.h):
// it is loaded only when a run asks for a view, so that a run without one
// starts without SDL2, chafa and FFmpeg.
#include <cstdlib>

#include "apps/media_views.h"
#include "host/media_module.h"

namespace {

const MediaViews* views(std::string& error) {
    auto entry = (const MediaViews* (*)())sim::media_module_entry(MEDIA_VIEWS_ENTRY, error);
    return entry ? entry() : nullptr;
}

bool display_named() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

bool window_available() {
    // No display server named: the module is not even loaded.
    if (!display_named()) return false;
    std::string error;
    const MediaViews* media = views(error);
    return media != nullptr && media->window_available();
}

bool terminal_view_available() {
    std::string error;
    return views(error) != nullptr;
}

std::unique_ptr<View> open_window(std::string& error) {
    const MediaViews* media = views(error);
    if (media == nullptr) {
        error = "the window cannot open: " + error;
        return nullptr;
    }
    return media->open_window(error);
}

std::unique_ptr<View> open_terminal_view(std::string& error) {
    const MediaViews* media = views(error);
    if (media == nullptr) {
        error = "the terminal view cannot open: " + error;
        return nullptr;
    }
    return media->open_terminal_view(error);
}

std::unique_ptr<View> open_recording(const std::string& path, std::string& error) {
    const MediaViews* media = views(error);
    if (media == nullptr) {
        error = "cannot record " + path + ": " + error;
        return nullptr;
    }
    return media->open_recording(path, error);
}
