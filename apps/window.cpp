#include "apps/monitor.h"

bool window_available() { return false; }

std::unique_ptr<View> open_window(std::string& error) {
    error = "the window is not built yet";
    return nullptr;
}
