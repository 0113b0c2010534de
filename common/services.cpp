/*
 * Passes a mode word to the video BIOS, other registers zeroed.
 */
#include "common/services.h"

#include "platform/platform.h"

void set_video_mode(uint16_t mode) {
    video_regs regs = {mode, 0, 0, 0, 0};
    video_bios(regs);
}
