// The media module's table of views (apps/media_views.h).
#include "apps/media_views.h"

namespace {

const MediaViews views = {window_available, open_window, open_terminal_view, open_recording};

}  // namespace

extern "C" __attribute__((visibility("default"))) const MediaViews* lumi_media_views() { return &views; }
