// The command-line front end of the host programs: machine options, then
// the driver's own arguments.
#pragma once

// With `machine_options` false every argument goes to the driver, which
// runs on the default machine (the lumigrab command).
int frontend_main(int argc, char** argv, bool machine_options);
