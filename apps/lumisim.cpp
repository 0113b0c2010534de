// lumisim: the driver on a simulated PC you describe.
#include "apps/frontend.h"

int main(int argc, char** argv) { return frontend_main(argc, argv, true); }
