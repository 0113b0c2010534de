// From the mode table's names of the capture routines to the routines.
#include "common/settings.h"
#include "render/render.h"

int16_t run_capture(capture_routine routine) {
    switch (routine) {
    case capture_routine::mode4: return capture_mode4();
    case capture_routine::mode6: return capture_mode6();
    case capture_routine::mode13: return capture_mode13();
    case capture_routine::mode14: return capture_mode14();
    case capture_routine::mode16: return capture_mode16();
    case capture_routine::mode18: return capture_mode18();
    case capture_routine::svga: return capture_svga();
    default: return capture_mode19();
    }
}
