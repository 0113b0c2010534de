// The DOS program on the simulated PC: its front door is
// sim/dos/dos_runner.h, with the emulated PC's rooms beside it in sim/dos/.
#pragma once

#include "sim/dos/dos_runner.h"
