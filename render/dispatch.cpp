// From the mode table's names of the capture routines to the routines.  The
// switch names every routine: a name without its case stops the build, as
// it would otherwise run mode 19's capture.
#include "common/settings.h"
#include "render/render.h"

#pragma GCC diagnostic error "-Wswitch-enum"

int16_t run_capture(capture_routine routine) {
    switch (routine) {
    case capture_routine::mode4: return capture_mode4();
    case capture_routine::mode6: return capture_mode6();
    case capture_routine::mode13: return capture_mode13();
    case capture_routine::mode14: return capture_mode14();
    case capture_routine::mode16: return capture_mode16();
    case capture_routine::mode18: return capture_mode18();
    case capture_routine::svga: return capture_svga();
    case capture_routine::none:  // the option check lets no such mode through
    case capture_routine::mode19:
    default: return capture_mode19();
    }
}
