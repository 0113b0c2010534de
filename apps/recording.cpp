#include "apps/monitor.h"

std::unique_ptr<View> open_recording(const std::string& path, std::string& error) {
    error = "cannot record " + path + ": recordings are not built yet";
    return nullptr;
}
