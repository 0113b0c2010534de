// lumigrab: the driver on the default simulated PC.
#include "apps/frontend.h"

int main(int argc, char** argv) { return frontend_main(argc, argv, false); }
