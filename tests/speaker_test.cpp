// The speaker tick of a capture: silent in a run, since the driver clears
// calibrating before every capture, but made all the same once a column
// (mode 19) or a pass of columns (the other modes) is drawn, with the
// column count of that moment.  Here a capture runs with calibrating set,
// so that each tick's bit reaches port 61h.
#include <gtest/gtest.h>

#include <vector>

#include "common/settings.h"
#include "driver/driver.h"
#include "render/render.h"
#include "sim/machine.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

struct TickCase {
    const char* name;
    int16_t (*capture)();
    int first_count;  // the column count at the first tick
    int count_step;   // its growth from one tick to the next
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class CaptureSpeakerTicks : public ::testing::TestWithParam<TickCase> {};

// Tick k drives the speaker with bit 4 of the column count at that tick.
TEST_P(CaptureSpeakerTicks, DriveTheSpeakerWithBit4OfTheColumnCount) {
    const TickCase& t = GetParam();
    ScratchDir dir;
    sim::Machine m(lumitest::config_in(dir));
    m.watch_port_writes(0x61);
    int16_t code = -1;
    m.run_with([&] {
        reset_program_data();
        settings.calibrating = 1;
        code = t.capture();
    });
    ASSERT_EQ(code, 0);
    const std::vector<sim::Machine::PortWrite>& ticks = m.port_writes();
    ASSERT_EQ((int)ticks.size(), 640 / t.count_step);
    for (size_t k = 0; k < ticks.size(); ++k) {
        const int count = t.first_count + (int)k * t.count_step;
        ASSERT_EQ(ticks[k].value & 3, ((count >> 4) & 1) << 1) << "tick " << k << ", column count " << count;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CaptureSpeakerTicks,
    ::testing::Values(TickCase{"Mode19BeforeTheStep", capture_mode19, 0, 2},  // columns 0, 2, ..., 638
                      TickCase{"Mode4AfterTheStep", capture_mode4, 2, 2},     // counts 2, 4, ..., 640
                      TickCase{"Mode18AfterThePass", capture_mode18, 2, 2}),
    [](const ::testing::TestParamInfo<TickCase>& i) { return std::string(i.param.name); });

}  // namespace
