// Placeholder until the low-colour renderers land; removed with them.
#include "driver/driver.h"
#include "render/render.h"

int16_t capture_mode4() { return ERR_NO_SIGNAL; }
int16_t capture_mode6() { return ERR_NO_SIGNAL; }
int16_t capture_mode13() { return ERR_NO_SIGNAL; }
int16_t capture_mode14() { return ERR_NO_SIGNAL; }
int16_t capture_mode16() { return ERR_NO_SIGNAL; }
int16_t capture_mode18() { return ERR_NO_SIGNAL; }
