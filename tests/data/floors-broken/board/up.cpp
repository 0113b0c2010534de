// A board source that reaches up to the command.
#include "driver/driver.h"
