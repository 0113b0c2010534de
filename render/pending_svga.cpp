// Placeholder until the Super VGA renderers land; removed with them.
#include "driver/driver.h"
#include "render/render.h"

int16_t capture_mode46() { return ERR_NO_SIGNAL; }
int16_t capture_mode94() { return ERR_NO_SIGNAL; }
int16_t capture_mode95() { return ERR_NO_SIGNAL; }
int16_t capture_mode98() { return ERR_NO_SIGNAL; }
