#include "apps/monitor.h"

std::unique_ptr<View> open_terminal_view(std::string& error) {
    error = "the terminal view is not built yet";
    return nullptr;
}
