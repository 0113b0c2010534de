// The command reaching up to a backend that starts it.
#include "targets/sim/run.h"
