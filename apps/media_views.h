// The views of the media module (host/media_module.h): the window (SDL2),
// the terminal view (chafa) and recordings (FFmpeg).  In the module the
// functions of monitor.h are these views themselves (window.cpp,
// terminal_view.cpp, recording.cpp); in the host programs they load the
// module on first use and call them through this table (view_loader.cpp).
#pragma once

#include <memory>
#include <string>

#include "apps/monitor.h"

struct MediaViews {
    bool (*window_available)();
    std::unique_ptr<View> (*open_window)(std::string& error);
    std::unique_ptr<View> (*open_terminal_view)(std::string& error);
    std::unique_ptr<View> (*open_recording)(const std::string& path, std::string& error);
};

// The module's entry: extern "C" const MediaViews* lumi_media_views().
constexpr const char MEDIA_VIEWS_ENTRY[] = "lumi_media_views";
