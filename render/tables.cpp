// Display styles and the render tables.
#include "render/render.h"

uint8_t render_table[1024];
uint8_t pixel_mask = 0;

void reset_render_data() {
    for (uint8_t& b : render_table) b = 0;
    pixel_mask = 0;
}
