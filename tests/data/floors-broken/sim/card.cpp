// The simulated PC reaching into the core.
#include "board/up.cpp"
