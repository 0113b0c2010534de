// Runs the person interrupts: the ending writes only to a card that a
// detection found, and an interrupted Super VGA capture ends as interrupted
// runs end (text mode, the card released, interrupts on), not as a
// finished capture with its bank registers put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "targets/sim/run_driver.h"
#include "sim/dos/dos_runner.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

// The person at the monitor, who interrupts the run at the first frame at
// which `when` holds.
class InterruptWhen : public sim::Watcher {
public:
    explicit InterruptWhen(std::function<bool(sim::Machine&, sim::picos)> when) : when_(std::move(when)) {}
    void frame(sim::Machine& m, sim::picos t) override {
        if (!interrupted_) interrupted_ = when_(m, t);
    }
    bool interrupted() const override { return interrupted_; }

private:
    std::function<bool(sim::Machine&, sim::picos)> when_;
    bool interrupted_ = false;
};

// Every port the search probes, in its order.
std::vector<uint16_t> probed_ports() {
    std::vector<uint16_t> ports(std::begin(PREFERRED_PORTS), std::end(PREFERRED_PORTS));
    for (const auto& range : PROBED_RANGES)
        for (uint16_t p = range[0]; p <= range[1]; p = (uint16_t)(p + PROBE_STEP)) ports.push_back(p);
    return ports;
}

// An interrupt in the middle of each probe of the search: a probe of a port
// where nothing answers is 1000 reads, some 1 ms, and the frames come every
// 20 us.  Nothing is written to any port of the card's ranges, with no card
// fitted and with a card at 300h before the search reaches it.  Once the
// search has found that card, an interrupt releases it: the ending's one
// write is 0 to its select port.
TEST(InterruptedSearch, WritesOnlyToACardItFound) {
    const std::vector<uint16_t> ports = probed_ports();
    ASSERT_EQ(ports.size(), 171u);
    for (bool card : {false, true}) {
        for (size_t k = 0; k <= ports.size(); ++k) {
            const bool found = card && (k == ports.size() || ports[k] == 0x300);
            if (k == ports.size() && !found) break;
            const uint16_t probed = found ? 0x300 : ports[k];
            // The second probe of 220h, 230h and 240h counts on from the first's.
            const uint32_t before = (uint32_t)(1000 * std::count(ports.begin(), ports.begin() + k, probed));
            ScratchDir dir;
            sim::MachineConfig c = lumitest::config_in(dir);
            if (card) c.board_port = 0x300;
            else c.board_port.reset();
            c.key_source = sim::KeySource::automatic;
            c.frame_period = 20 * sim::PS_PER_US;
            InterruptWhen person([&](sim::Machine& m, sim::picos) {
                return found ? m.card()->engaged() : m.empty_port_reads(probed) > before;
            });
            c.watcher = &person;
            sim::Machine m(c);
            for (uint16_t p = 0x100; p < 0x3B8; ++p) m.watch_port_writes(p);
            sim::RunResult r = sim::run_driver(m, {"PIC.PCX"});
            ASSERT_EQ(r.exit_status, 1) << std::hex << probed;
            EXPECT_EQ(m.video().bios_mode(), 3);
            EXPECT_TRUE(m.interrupts_enabled());
            if (found) {
                ASSERT_FALSE(m.port_writes().empty());
                EXPECT_EQ(m.port_writes().back().port, 0x301);
                EXPECT_EQ(m.port_writes().back().value, 0) << "the card found was not released";
                break;
            }
            const uint32_t reads = m.empty_port_reads(probed);
            ASSERT_TRUE(reads > before && reads < before + 1000) << "not inside the probe of " << std::hex << probed;
            for (const sim::Machine::PortWrite& w : m.port_writes())
                ADD_FAILURE() << "interrupted in the probe of " << std::hex << probed << ": " << (int)w.value
                              << " written to " << w.port;
        }
    }
}

// A Super VGA capture interrupted by the person, on both builds: the native
// driver at once, LUMIGRAB.COM once the capture has closed the card (a key
// waits while interrupts are masked).  Either way the run ends as an
// interrupted run: status 1, text mode, interrupts on, the card released,
// no file and no "Can not grab" of a finished capture; and the finish step,
// which a finished capture makes after the select port's 0, is not made.
struct SvgaCase {
    const char* name;
    bool dos;
    int mode;
    sim::AdapterFamily family;
    std::vector<uint16_t> bank_ports;
    std::string keys;  // a key script; empty: the person interrupts at the monitor 5 s in
};

void PrintTo(const SvgaCase& c, std::ostream* os) { *os << c.name; }

class InterruptedSvga : public ::testing::TestWithParam<SvgaCase> {};

constexpr uint16_t ATI_PORT = 0x1CE;

TEST_P(InterruptedSvga, EndsAsAnInterruptedRun) {
    const SvgaCase& t = GetParam();
    if (t.dos) REQUIRE_PROGRAM();
    ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.adapter = t.family;
    InterruptWhen person([](sim::Machine&, sim::picos time) { return time >= 5 * sim::PS_PER_S; });
    if (t.keys.empty()) {
        c.watcher = &person;
    } else {
        c.key_source = sim::KeySource::script;
        c.keys = t.keys;
    }
    sim::Machine m(c);
    m.watch_port_writes(0x221);
    for (uint16_t p : t.bank_ports) m.watch_port_writes(p);
    const std::vector<std::string> args = {"/m" + std::to_string(t.mode), "PIC.PCX"};
    sim::RunResult r = t.dos ? sim::run_dos_program(m, lumitest::dos_program_path(), args) : sim::run_driver(m, args);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(m.video().bios_mode(), 3);
    EXPECT_TRUE(m.interrupts_enabled());
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(r.console.find("Can not grab"), std::string::npos) << r.console;
    ASSERT_FALSE(m.card()->sessions().empty());
    EXPECT_TRUE(m.card()->sessions().back().closed) << "the card was not released";
    const std::vector<sim::Machine::PortWrite>& writes = m.port_writes();
    size_t closed = 0;
    while (closed < writes.size() && !(writes[closed].port == 0x221 && writes[closed].value == 0)) ++closed;
    ASSERT_LT(closed, writes.size()) << "no 0 to the select port";
    for (size_t k = closed + 1; k < writes.size(); ++k)
        EXPECT_EQ(writes[k].port, 0x221) << "a bank register write after the card was closed: " << std::hex
                                          << (int)writes[k].value << " to " << writes[k].port;
}

const std::vector<uint16_t> TSENG = {0x3CD}, PARADISE = {0x3CE, 0x3CF}, ATI = {ATI_PORT, ATI_PORT + 1};

INSTANTIATE_TEST_SUITE_P(
    BothBuilds, InterruptedSvga,
    ::testing::Values(SvgaCase{"Native46", false, 46, sim::AdapterFamily::et3000, TSENG, ""},
                      SvgaCase{"Native95", false, 95, sim::AdapterFamily::paradise, PARADISE, ""},
                      SvgaCase{"Native98", false, 98, sim::AdapterFamily::ati, ATI, ""},
                      SvgaCase{"Dos46", true, 46, sim::AdapterFamily::et3000, TSENG, ""},
                      SvgaCase{"Dos95", true, 95, sim::AdapterFamily::paradise, PARADISE, ""},
                      SvgaCase{"Dos98", true, 98, sim::AdapterFamily::ati, ATI, ""},
                      // Ctrl-C typed at the summary after its Enter.
                      SvgaCase{"DosCtrlC94", true, 94, sim::AdapterFamily::paradise, PARADISE, "\r\x03"}),
    [](const ::testing::TestParamInfo<SvgaCase>& i) { return std::string(i.param.name); });

}  // namespace
