// The DOS program reaching into the simulated PC.
#include "sim/card.cpp"
