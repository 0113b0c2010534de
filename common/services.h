// The services the subsystems share: the video mode set that the driver and
// every renderer use.  (The key wait and the error report are the driver's
// own, in driver/driver.h: no subsystem below it waits for the user.)
#pragma once

#include <stdint.h>

// INT 10h function 00h: AX is the whole argument, so AH = 0 and AL = the
// BIOS mode.  Setting the mode clears the screen.
void set_video_mode(uint16_t mode);
