// What watches the simulated PC from the host: a monitor (a window, the
// terminal, a recording) that looks at the display adapter at frame times
// of virtual time, and the person at the machine who may interrupt the
// run there.  (The person's keys reach the machine through its keyboard's
// feed, sim/keyboard.h.)
//
// A watcher only looks and sleeps: it never changes the machine, so a run
// gives the same bytes with any watcher or none.
#pragma once

#include "sim/profile.h"

namespace sim {

class Machine;

class Watcher {
public:
    virtual ~Watcher() = default;
    // At frame time `time` of virtual time (the machine's clock has just
    // reached or passed it), between two of the machine's operations: the
    // adapter's state is the one of that moment.
    virtual void frame(Machine& machine, picos time) = 0;
    // True once the person asked to end the run: the window was closed, or
    // Ctrl-C or Ctrl-Break was pressed in it.
    virtual bool interrupted() const = 0;
};

}  // namespace sim
