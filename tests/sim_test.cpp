// The simulated PC's own parts: the timer tick and the interrupt mask, the
// bus, the card's level formula and its protocol check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/key_feeds.h"
#include "tests/harness.h"
#include "targets/sim/run_driver.h"

namespace {

uint32_t tick(sim::Machine& m) {
    return m.mem_read(0x0040, 0x006C) | m.mem_read(0x0000, 0x046D) << 8;
}

TEST(SimPc, TickCountsOnlyWithInterruptsUnmasked) {
    sim::Machine m(sim::MachineConfig{});
    const sim::picos period = 54925493 * sim::PS_PER_NS;
    EXPECT_EQ(m.mem_read(0x0000, 0x046C), m.mem_read(0x0040, 0x006C));
    uint32_t t0 = tick(m);
    m.busy_wait((uint32_t)(period * 3 / m.config().cpu.busy_pass));
    EXPECT_EQ(tick(m), t0 + 3);
    m.set_interrupts(false);
    m.busy_wait((uint32_t)(period * 5 / m.config().cpu.busy_pass));
    EXPECT_EQ(tick(m), t0 + 3);  // stands still while masked
    m.set_interrupts(true);
    EXPECT_EQ(tick(m), t0 + 4);  // one tick delivered at unmask, the rest lost
}

// The division without a divide that counts polls: every processor's port
// time, from spans of nothing up to past the range of a run's clock.
TEST(SimPc, StepsInDivides) {
    std::vector<sim::picos> steps = {1, 3, 7, 1000, 999999937};
    for (const sim::CpuProfile& p : sim::cpu_profiles()) steps.push_back(p.port);
    uint64_t x = 88172645463325252ull;
    for (sim::picos step : steps) {
        const uint64_t reciprocal = ~uint64_t(0) / step;
        std::vector<sim::picos> spans = {0, 1, step - 1, step, step + 1, 2 * step - 1, 1000 * step,
                                         ~uint64_t(0) / 2, ~uint64_t(0) - 1, ~uint64_t(0)};
        for (int i = 0; i < 2000; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            spans.push_back(x >> (x % 64));
        }
        for (sim::picos d : spans) ASSERT_EQ(sim::steps_in(d, step, reciprocal), d / step) << d << " / " << step;
    }
}

// The card's waits answered at once (the clean signal's grid, the rounds
// of short sync pulses) against the same waits read one by one: the same
// status, clock and budget left after every one, on every processor and
// standard, from phases all over the line and with budgets that run out.
TEST(SimPc, WaitsAnsweredAtOnceMatchThePollsOneByOne) {
    const std::vector<sim::SignalStandard> standards = {sim::SignalStandard::ntsc, sim::SignalStandard::pal,
                                                         sim::SignalStandard::p240};
    for (const sim::CpuProfile& cpu : sim::cpu_profiles()) {
        for (sim::SignalStandard standard : standards) {
            SCOPED_TRACE(cpu.name + " " + sim::signal_timing(standard).name);
            sim::MachineConfig c;
            c.cpu = cpu;
            c.signal.standard = standard;
            c.fast_forward = true;
            sim::Machine fast(c);
            c.fast_forward = false;
            sim::Machine exact(c);
            uint64_t x = 0x9E3779B97F4A7C15ull;
            auto random = [&](uint64_t n) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                return x % n;
            };
            auto budget = [&] { return random(3) == 0 ? (uint32_t)(1 + random(4000)) : 100000u; };
            int step = 0;
            auto both = [&](auto op) {
                ++step;
                auto a = op(fast);
                auto b = op(exact);
                ASSERT_EQ(a, b) << "step " << step;
                ASSERT_EQ(fast.now(), exact.now()) << "step " << step;
            };
            for (sim::Machine* m : {&fast, &exact}) {
                m->port_write(0x221, 3);
                m->port_write(0x222, 192);
            }
            auto sample = [&](bool ack, uint32_t low, uint32_t high) {
                both([&](sim::Machine& m) {
                    uint32_t left = low;
                    int16_t status = m.port_wait(0x220, 0x80, 0, left);
                    if (status >= 0 && ack) m.port_write(0x220, (uint8_t)status);
                    return std::pair(status, left);
                });
                both([&](sim::Machine& m) {
                    uint32_t left = high;
                    int16_t status = m.port_wait(0x220, 0x80, 0x80, left);
                    return std::pair(status, left);
                });
            };
            // The driver's own field first: a long sync pulse, samples passed
            // over, then samples taken; so far every poll after an
            // acknowledge is one of theirs.
            both([&](sim::Machine& m) {
                uint32_t left = 100000;
                return m.port_wait_pulse(0x220, 0x40, (uint32_t)(10 * sim::PS_PER_US / cpu.busy_pass), left);
            });
            for (int i = 0; i < 24 && !HasFatalFailure(); ++i) sample(i >= 4, 100000, 100000);
            ASSERT_EQ(fast.card()->sessions().size(), 1u);
            EXPECT_EQ(fast.card()->sessions()[0].worst_ack_to_poll, exact.card()->sessions()[0].worst_ack_to_poll);
            const sim::picos shortest = 5 * sim::PS_PER_US, longest = 15 * sim::PS_PER_US;
            for (int field = 0; field < 120 && !HasFatalFailure(); ++field) {
                const uint32_t shift = (uint32_t)random(4000);
                both([&](sim::Machine& m) { return m.busy_wait(shift), 0; });
                const uint32_t passes = (uint32_t)((shortest + random(longest - shortest)) / cpu.busy_pass + 1);
                const uint32_t pulse_budget = budget();
                both([&](sim::Machine& m) {
                    uint32_t left = pulse_budget;
                    bool found = m.port_wait_pulse(0x220, 0x40, passes, left);
                    return std::pair(found, left);
                });
                const int samples = (int)random(40);
                for (int i = 0; i < samples && !HasFatalFailure(); ++i) {
                    const uint32_t low = budget(), high = budget();
                    sample(random(2) == 0, low, high);
                }
            }
            // Waits on the sync bit either way, as a program other than the
            // driver may poll it.
            for (int i = 0; i < 200 && !HasFatalFailure(); ++i) {
                const uint8_t value = i % 2 ? 0x40 : 0;
                const uint32_t left0 = budget();
                both([&](sim::Machine& m) {
                    uint32_t left = left0;
                    int16_t status = m.port_wait(0x220, 0x40, value, left);
                    return std::pair(status, left);
                });
            }
            // What the card made of it: the samples acknowledged, missed and
            // out of turn, and the slowest poll after an acknowledge.
            const sim::Card& a = *fast.card();
            const sim::Card& b = *exact.card();
            EXPECT_GT(a.fault_count(), 0u);  // the acknowledges skipped some samples
            EXPECT_EQ(a.fault_count(), b.fault_count());
            EXPECT_EQ(a.fields_delivered(), b.fields_delivered());
            ASSERT_EQ(a.sessions().size(), b.sessions().size());
            for (size_t i = 0; i < a.sessions().size(); ++i)
                EXPECT_EQ(a.sessions()[i].worst_ack_to_poll, b.sessions()[i].worst_ack_to_poll);
            ASSERT_EQ(a.faults().size(), b.faults().size());
            for (size_t i = 0; i < a.faults().size(); ++i) {
                EXPECT_EQ(a.faults()[i].kind, b.faults()[i].kind);
                EXPECT_EQ(a.faults()[i].time, b.faults()[i].time);
            }
        }
    }
}

TEST(SimPc, EmptyPortsReadFF) {
    sim::MachineConfig c;
    c.board_port.reset();
    sim::Machine m(c);
    for (uint16_t p : {0x220, 0x300, 0x3AC}) EXPECT_EQ(m.port_read(p), 0xFF);
}

TEST(SimCard, LevelFormula) {
    sim::Scene s = sim::Scene::uniform(0.0f);
    sim::Card card(0x220, s, -1);
    EXPECT_EQ(card.raw_sample(10, 10), 63);  // black at the defaults
    std::vector<float> lum(640 * 480, 1.0f);
    sim::Card white(0x220, sim::Scene::from_luminance(lum), -1);
    EXPECT_EQ(white.raw_sample(10, 10), 0);
    EXPECT_EQ(white.raw_sample(-1, 10), 63);  // blanking outside the frame
    // Brightness and contrast through the card's registers.
    sim::Card gray(0x220, sim::Scene::uniform(0.5f), -1);
    gray.write(1, 1, 0);
    gray.write(2, 192, 0);  // brightness 192: L = 0.5 + 0.25
    EXPECT_EQ(gray.raw_sample(0, 0), 16);  // round(63 * 0.25) = 15.75
    gray.write(1, 3, 0);
    gray.write(2, 0, 0);  // contrast 0: G = 4, L = 0.5 + 0.25 still
    EXPECT_EQ(gray.raw_sample(0, 0), 16);
}

// A change of the levels or a wake of the sweep in the middle of a field
// reaches the field's very next sample, with and without the samples
// worked out ahead.
TEST(SimCard, MidFieldChangesReachTheNextSample) {
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    // Field 4 (parity A): field line k shows frame line 2 (k - 21).
    auto window = [&](int line) { return 4 * T.field + (sim::picos)line * T.line + T.ready_offset + 1000 * sim::PS_PER_NS; };
    auto sample = [&](sim::Card& card, int line) {
        uint8_t status = card.read_status(window(line));
        EXPECT_EQ(status & 0x80, 0) << "not in the sample window";
        return status & 0x3F;
    };
    // Odd columns white, even ones black.
    std::vector<float> stripes(640 * 480);
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (float)(i % 2);
    const sim::Scene scene = sim::Scene::from_luminance(stripes);
    for (bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "worked out ahead" : "one by one");
        // Awake since field 0 (sweep column 0 in field 1): new levels.
        sim::Card levels(0x220, scene, -1);
        levels.work_ahead(ahead);
        levels.write(1, 1, 10);
        EXPECT_EQ(sample(levels, 40), 0);  // column 541: white
        levels.write(2, 40, window(40) + T.ready_length);
        // Column 541 still, white, now at brightness 40: 63 (1 - (1 - 88 / 256)),
        // rounded.
        EXPECT_EQ(sample(levels, 41), 22);
        // Asleep: the select write wakes the card and the sweep starts again
        // with the next field.
        sim::Card sweep(0x220, scene, -1);
        sweep.work_ahead(ahead);
        EXPECT_EQ(sample(sweep, 40), 63);  // column 542: black
        sweep.write(1, 3, window(40) + T.ready_length);
        EXPECT_EQ(sample(sweep, 41), 0);  // column 537: white
    }
}

TEST(SimCard, ProtocolCheck) {
    sim::Card card(0x220, sim::Scene::test_card(), -1);
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    auto window = [&](int64_t line) { return (sim::picos)line * T.line + T.ready_offset + 1000 * sim::PS_PER_NS; };
    // A correct exchange on two consecutive lines.
    uint8_t s = card.read_status(window(30));
    ASSERT_EQ(s & 0x80, 0);
    card.write(0, s, window(30) + sim::PS_PER_US);
    s = card.read_status(window(31));
    card.write(0, s, window(31) + sim::PS_PER_US);
    EXPECT_EQ(card.fault_count(), 0u);
    // An acknowledge that does not echo the byte read.
    s = card.read_status(window(32));
    card.write(0, (uint8_t)(s ^ 1), window(32) + sim::PS_PER_US);
    EXPECT_EQ(card.fault_count(), 1u);
    // Line 33 never seen: the acknowledge of line 34 finds it missed.
    s = card.read_status(window(34));
    card.write(0, s, window(34) + sim::PS_PER_US);
    EXPECT_EQ(card.fault_count(), 2u);
    // An acknowledge after the next sample was presented.
    s = card.read_status(window(35));
    card.write(0, s, window(36));
    EXPECT_EQ(card.fault_count(), 3u);
    EXPECT_EQ(card.faults()[0].kind, "acknowledge mismatch");
    EXPECT_EQ(card.faults()[1].kind, "missed sample");
    EXPECT_EQ(card.faults()[2].kind, "late acknowledge");
}

}  // namespace

namespace {

// Pictures of other sizes and depths are scaled onto the 640 x 480 frame;
// a file that is no picture is refused with the reason.
TEST(SimScene, LoadsPicturesOfAnySizeAndDepth) {
    lumitest::ScratchDir dir;
    // 16-bit gray PGM, 4 x 2: the left half black, the right half white.
    std::string pgm = "P5\n4 2\n65535\n";
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) pgm += x < 2 ? std::string("\0\0", 2) : std::string("\xff\xff", 2);
    lumitest::write_file(dir.file("a.pgm"), pgm);
    // 8-bit colour PPM, 2 x 2: pure green on top, blue below.
    std::string ppm = "P6\n2 2\n255\n";
    ppm += std::string("\x00\xff\x00\x00\xff\x00", 6) + std::string("\x00\x00\xff\x00\x00\xff", 6);
    lumitest::write_file(dir.file("b.ppm"), ppm);
    lumitest::write_file(dir.file("c.png"), "not a picture");

    sim::Scene s;
    std::string error;
    ASSERT_TRUE(sim::Scene::load(dir.file("a.pgm"), s, error)) << error;
    EXPECT_FLOAT_EQ(s.at(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(s.at(639, 479), 1.0f);
    ASSERT_TRUE(sim::Scene::load(dir.file("b.ppm"), s, error)) << error;
    EXPECT_NEAR(s.at(10, 10), 0.587f, 1e-3);
    EXPECT_NEAR(s.at(10, 470), 0.114f, 1e-3);
    EXPECT_FALSE(sim::Scene::load(dir.file("c.png"), s, error));
    EXPECT_NE(error.find("cannot read the scene"), std::string::npos);
}

}  // namespace

namespace {

// The same inputs give the same bytes: the file, the console, the report
// and the virtual duration of two runs on two machines alike.
TEST(SimPc, RunsAreDeterministic) {
    std::string outputs[2];
    for (std::string& out : outputs) {
        lumitest::ScratchDir dir;
        sim::MachineConfig c = lumitest::config_in(dir);
        c.cpu = *sim::find_cpu_profile("386sx16");
        sim::Machine m(c);
        sim::RunResult r = sim::run_driver(m, {"/c", "/m16", "PIC.PCX"});
        out = r.console + sim::run_report(m, r) + lumitest::read_file(dir.file("PIC.PCX"));
    }
    EXPECT_GT(outputs[0].size(), 1000u);
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

}  // namespace

namespace {

// Keys from a stream (standard input that is no terminal) are read one at a
// time as the program looks for them: the run sees what the same bytes give
// as a script, console, status, file and virtual time alike, whether the
// bytes are all there at the start or trickle in, and leaves the bytes it
// never asked for unread (but for one it may hold).
TEST(SimKeys, AStreamRunsAsTheSameScriptAndReadsOnlyWhatIsAsked) {
    const std::vector<std::string> args = {"/b999", "/m13", "PIC.PCX"};  // "Invalid Value", then the summary
    enum { SCRIPT, STREAM, TRICKLE, WAYS };
    for (const std::string& keys : {std::string(), std::string("q"), std::string("\0xyz", 4), std::string(20, 'k')}) {
        SCOPED_TRACE(keys.size());
        std::string outputs[WAYS];
        for (int way = SCRIPT; way < WAYS; ++way) {
            SCOPED_TRACE(way);
            lumitest::ScratchDir dir;
            sim::MachineConfig c = lumitest::config_in(dir);
            int fds[2] = {-1, -1};
            std::thread writer;
            std::unique_ptr<sim::StreamKeys> stream;
            if (way == SCRIPT) {
                c.key_source = sim::KeySource::script;
                c.keys = keys;
            } else {
                ASSERT_EQ(pipe(fds), 0);
                c.key_source = sim::KeySource::stream;
                stream = std::make_unique<sim::StreamKeys>(fds[0]);
                c.key_feed = stream.get();
                writer = std::thread([&keys, &fds, way] {
                    for (char k : keys) {
                        if (way == TRICKLE) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        if (write(fds[1], &k, 1) != 1) break;
                    }
                    close(fds[1]);
                });
            }
            sim::Machine m(c);
            sim::RunResult r = sim::run_driver(m, args);
            outputs[way] = r.console + "|" + std::to_string(r.exit_status) + "|" + std::to_string(r.duration) + "|" +
                           lumitest::read_file(dir.file("PIC.PCX"));
            if (way != SCRIPT) {
                std::string unread;
                char buf[64];
                ssize_t n;
                while ((n = read(fds[0], buf, sizeof buf)) > 0) unread.append(buf, (size_t)n);
                writer.join();
                close(fds[0]);
                // Two key waits: the rest stays in the stream, but for one
                // byte held at most.
                EXPECT_LE(unread.size(), keys.size() - std::min<size_t>(2, keys.size()));
                EXPECT_GE(unread.size() + 3, keys.size());
                EXPECT_EQ(unread, keys.substr(keys.size() - unread.size()));
            }
        }
        EXPECT_EQ(outputs[SCRIPT].substr(0, 2000), outputs[STREAM].substr(0, 2000));
        EXPECT_TRUE(outputs[SCRIPT] == outputs[STREAM]);
        EXPECT_TRUE(outputs[SCRIPT] == outputs[TRICKLE]);
    }
}

}  // namespace
