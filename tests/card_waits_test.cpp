// The card's waits answered at once against the same waits read one poll
// at a time, at the edges of the signal: a read landing a picosecond
// before, on or after a window's start, a window's end, the end of a line
// sync, a field's start, the end of a vertical sync, the camera coming on
// and the signal's loss; poll times a picosecond either side of a window's
// length, the gap between two windows and each processor's own; budgets
// that end one read short, on the read that matches and one after it; a
// monitor frame falling a picosecond before, on or after the read that
// matches; a clean signal, one with noise and hum, one with jitter. Every
// wait, every acknowledge and what the card made of them (the status, the
// clock, the budget left, the faults, the fields delivered, each session's
// slowest poll after an acknowledge, what the monitor saw at its frames)
// must be the same both ways, and every status the one the signal's
// definition (sim/signal.h) gives at the time of its read.
//
// And the emulated program's poll loops answered in bulk, with the card's
// status changing a picosecond before, on and after the end of a pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/dos/dos_runner.h"
#include "sim/machine.h"
#include "tests/harness.h"

namespace {

using sim::picos;

constexpr uint16_t BASE = 0x220;
// The camera had run this long at power-on: an odd time, so that machine
// and signal time part and no edge of the signal falls on a round time.
constexpr picos SIGNAL_OFFSET = 987654321;
constexpr uint32_t AMPLE = 100000;  // more reads than any wait on a live signal needs
constexpr uint32_t PROBE = 4000;    // enough for the next window

enum class Variant { clean, impaired, jittered };

// A poll time: a profile's own, or one an edge away from a window's
// length, from the gap between two windows (the standard's) or from the
// window's offset in its line.
struct Poll {
    const char* name;
    enum { profile, window, gap, offset } base;
    int64_t nudge;  // picoseconds
};

using Setup = std::tuple<sim::SignalStandard, Poll, Variant>;
void PrintTo(const Poll& p, std::ostream* os) { *os << p.name; }
void PrintTo(Variant v, std::ostream* os) {
    *os << (v == Variant::clean ? "clean" : v == Variant::impaired ? "impaired" : "jittered");
}

// What a run did, step by step, and what the card and the monitor made of it.
struct Step {
    const char* what;
    int64_t result;
    picos now;
    uint32_t left;
    bool operator==(const Step& o) const {
        return what == o.what && result == o.result && now == o.now && left == o.left;
    }
};
struct Frame {
    picos at, now;
    uint64_t faults, fields;
    bool operator==(const Frame& o) const {
        return at == o.at && now == o.now && faults == o.faults && fields == o.fields;
    }
};
struct Outcome {
    std::vector<Step> steps;
    std::vector<Frame> frames;
    std::string facts;
    int under_test = -1;  // the step of the wait under test
    std::string undefined;  // statuses the signal's definition does not give at their time
};

class FrameLog : public sim::Watcher {
public:
    explicit FrameLog(std::vector<Frame>& frames) : frames_(frames) {}
    void frame(sim::Machine& m, picos time) override {
        frames_.push_back({time, m.now(), m.card()->fault_count(), m.card()->fields_delivered()});
    }
    bool interrupted() const override { return false; }

private:
    std::vector<Frame>& frames_;
};

std::string facts_of(const sim::Card& card) {
    std::string s = "faults " + std::to_string(card.fault_count()) + ", fields " +
                    std::to_string(card.fields_delivered()) + ", last status " + std::to_string(card.last_status());
    for (const sim::ProtocolFault& f : card.faults())
        s += "\n  " + f.kind + " field " + std::to_string(f.field) + " line " + std::to_string(f.line) + " at " +
             std::to_string(f.time);
    for (const sim::CardSession& c : card.sessions())
        s += "\n  session from field " + std::to_string(c.wake_field) + ", " + std::to_string(c.fields) +
             " fields, worst poll after an acknowledge " + std::to_string(c.worst_ack_to_poll);
    return s;
}

// The edges a wait's reads are placed at.
enum class Edge {
    line_start,  // where its sync pulse begins (moved by the jitter)
    window_start,
    window_end,
    hsync_end,
    field_b_start,
    field_a_start,
    vsync_end_b,
    vsync_end_a,
    signal_start,
    signal_loss,
};
const Edge EDGES[] = {Edge::line_start, Edge::window_start, Edge::window_end,  Edge::hsync_end,   Edge::field_b_start, Edge::field_a_start,
                      Edge::vsync_end_b,  Edge::vsync_end_a, Edge::signal_start, Edge::signal_loss};
const char* edge_name(Edge e) {
    switch (e) {
    case Edge::line_start: return "a line's start";
    case Edge::window_start: return "a window's start";
    case Edge::window_end: return "a window's end";
    case Edge::hsync_end: return "a line sync's end";
    case Edge::field_b_start: return "field B's start";
    case Edge::field_a_start: return "field A's start";
    case Edge::vsync_end_b: return "field B's vertical sync's end";
    case Edge::vsync_end_a: return "field A's vertical sync's end";
    case Edge::signal_start: return "the camera coming on";
    default: return "the signal's loss";
    }
}

// The wait under test, and the way to it.
enum class Kind {
    ready_low,   // the wait for a window, from the edge
    ready_high,  // the wait for a window's end, from the edge
    sync_low,    // the wait for a sync pulse
    pulse,       // the wait for a long sync pulse (rounds of wait, busy wait, read)
    sample,      // a window read two polls before the edge, acknowledged at once, then the wait for its end
    ack,         // the latest window read, acknowledged at the edge, then the wait for its end
    seen,        // the latest window read, then the wait for its end from the edge
};
const Kind KINDS[] = {Kind::ready_low, Kind::ready_high, Kind::sync_low, Kind::pulse,
                      Kind::sample,    Kind::ack,        Kind::seen};
const char* kind_name(Kind k) {
    switch (k) {
    case Kind::ready_low: return "ready low";
    case Kind::ready_high: return "ready high";
    case Kind::sync_low: return "sync low";
    case Kind::pulse: return "long pulse";
    case Kind::sample: return "sample";
    case Kind::ack: return "acknowledge";
    default: return "seen window";
    }
}

struct Row {
    Edge edge;
    int nudge;     // picoseconds from the edge
    int approach;  // polls before the edge that the wait's first read comes
    Kind kind;
    uint32_t budget;
    picos limit;   // the machine time of a monitor frame, or 0 for none
};

const int FIELD_B = 5, FIELD_A = 6;  // the fields the edges lie in (parity by the number)

class CardWaits : public ::testing::TestWithParam<Setup> {
protected:
    void SetUp() override {
        const auto& [standard, poll, variant] = GetParam();
        T_ = &sim::signal_timing(standard);
        cpu_ = sim::default_cpu_profile();
        if (poll.base == Poll::profile) cpu_ = *sim::find_cpu_profile(poll.name);
        if (poll.base == Poll::window) cpu_.port = T_->ready_length + poll.nudge;
        if (poll.base == Poll::gap) cpu_.port = T_->line - T_->ready_length + poll.nudge;
        if (poll.base == Poll::offset) cpu_.port = T_->ready_offset + poll.nudge;
        config_.cpu = cpu_;
        // A checkerboard: a sample of the wrong line or column, or of the
        // wrong field, is the other level.
        std::vector<float> board(sim::Scene::WIDTH * sim::Scene::HEIGHT);
        for (size_t i = 0; i < board.size(); ++i) board[i] = (float)((i % sim::Scene::WIDTH + i / sim::Scene::WIDTH) % 2);
        config_.scene = sim::Scene::from_luminance(board);
        config_.signal.standard = standard;
        config_.signal_offset = SIGNAL_OFFSET;
        if (variant == Variant::impaired) {
            config_.signal.impairments.noise = 2;
            config_.signal.impairments.hum = 3;
        }
        if (variant == Variant::jittered) config_.signal.impairments.jitter_ns = 2000;
        passes_ = (uint32_t)(10700 * sim::PS_PER_NS / cpu_.busy_pass);
    }

    // A line in the middle of field B.
    int64_t middle_line() const { return (int64_t)((FIELD_B * T_->field + T_->line - 1) / T_->line) + 40; }
    // The signal time of an edge.
    picos edge_time(Edge e) const {
        const picos line = (picos)middle_line() * T_->line;
        switch (e) {
        case Edge::line_start: {
            const sim::Signal signal(config_.signal, -1, 0, sim::CardDefect::none);
            return (picos)((int64_t)line + signal.jitter(middle_line()));
        }
        case Edge::window_start: return line + T_->ready_offset;
        case Edge::window_end: return line + T_->ready_offset + T_->ready_length;
        case Edge::hsync_end: return line + T_->hsync;
        case Edge::field_b_start: return FIELD_B * T_->field;
        case Edge::field_a_start: return FIELD_A * T_->field;
        case Edge::vsync_end_b: return FIELD_B * T_->field + T_->vsync;
        case Edge::vsync_end_a: return FIELD_A * T_->field + T_->vsync;
        default: return FIELD_B * T_->field;
        }
    }

    // `then_exact`: the card reads one poll at a time from the wait under
    // test on, from what the fast answer left, and the status is read once
    // right after it (whatever the fast ways keep shows then in the reads
    // that follow).
    Outcome run(const Row& row, bool fast, bool then_exact = false) const {
        sim::MachineConfig c = config_;
        c.fast_forward = fast;
        if (row.edge == Edge::signal_start) c.signal.impairments.start_after = FIELD_B;
        if (row.edge == Edge::signal_loss) c.signal_loss_after = FIELD_B;
        Outcome out;
        FrameLog log(out.frames);
        if (row.limit != 0) {
            c.watcher = &log;
            c.frame_period = row.limit;  // frames at 0, then at the limit
        }
        sim::Machine m(c);
        m.run_with([&] { play(m, row, c, out, then_exact); });
        out.facts = facts_of(*m.card());
        return out;
    }

    void play(sim::Machine& m, const Row& row, const sim::MachineConfig& c, Outcome& out, bool then_exact) const {
        const picos port = cpu_.port;
        auto note = [&](const char* what, int64_t result, uint32_t left) { out.steps.push_back({what, result, m.now(), left}); };
        // The clock to machine time t: false (and noted) when it is past.
        auto to = [&](picos t) {
            if (t < m.now()) {
                note("too late for the edge", 0, 0);
                return false;
            }
            m.advance(t - m.now());
            return true;
        };
        // Every status a wait returns is the signal's at the time of its
        // read, as its definition gives it.
        sim::Signal signal(c.signal, c.signal_loss_after, c.signal_offset, c.card_defect);
        sim::Scene scene = c.scene;
        uint64_t sweep_base = 0;
        auto wait = [&](const char* what, uint8_t mask, uint8_t value, uint32_t budget) {
            uint32_t left = budget;
            const int16_t s = m.port_wait(BASE, mask, value, left);
            note(what, s, left);
            if (s >= 0) {
                const uint8_t defined = signal.status(m.now() + SIGNAL_OFFSET, sim::SampleLevels::of(128, 192),
                                                      sweep_base, scene);
                if (s != defined)
                    out.undefined += std::string(what) + " read " + std::to_string(s) + " at " +
                                     std::to_string(m.now()) + ", the signal " + std::to_string(defined) + "\n";
            }
            if (c.fast_forward) check_quiet(m, signal, what, out);
            return s;
        };
        auto ack = [&](int16_t s) {
            if (s < 0 || (s & 0x80)) return;
            m.port_write(BASE, (uint8_t)s);
            note("acknowledge", s, 0);
        };
        auto pulse = [&](uint32_t budget) {
            uint32_t left = budget;
            const bool found = m.port_wait_pulse(BASE, 0x40, passes_, left);
            note("long pulse", found, left);
            return found;
        };
        auto machine_time = [&](picos signal) { return signal - SIGNAL_OFFSET; };

        // The card woken at power-on, as the driver wakes it.
        m.port_write(BASE + 1, 3);
        sweep_base = (m.now() + SIGNAL_OFFSET) / T_->field + 1;
        m.port_write(BASE + 2, 192);

        const picos edge = edge_time(row.edge) + row.nudge;
        // The first read of the way to the wait under test (signal time).
        picos first = edge - row.approach * port;
        if (row.kind == Kind::sample) first -= 2 * port;
        // The latest window begun two polls before the edge (one before
        // the wait's first read), for the acknowledge at the edge and the
        // wait for its end.
        const picos latest_window = ((edge - 2 * port - T_->ready_offset) / T_->line) * T_->line + T_->ready_offset;
        // (the acknowledged window read from the line before, as the driver
        // reads it, the other right at the window's start)
        if (row.kind == Kind::ack) first = latest_window - port;
        if (row.kind == Kind::seen) first = latest_window;

        // The usual exchange before: a sample read in the window of the
        // line before (or of the first read's own, when it leaves room),
        // acknowledged, and the window's end.
        const picos room = T_->ready_offset + T_->ready_length + 8 * port;
        int64_t before = (int64_t)(first / T_->line);
        if (first - (picos)before * T_->line < room) --before;
        const picos before_start = (picos)before * T_->line;
        const picos signal_start = row.edge == Edge::signal_start ? FIELD_B * T_->field : 0;
        if (before_start >= signal_start && before_start > 2 * T_->field) {
            to(machine_time(before_start));
            const int16_t s = wait("window before", 0x80, 0, PROBE);
            ack(s);
            wait("its end", 0x80, 0x80, PROBE);
        }
        if (!to(machine_time(first) - port)) return;

        // The way to the wait under test.
        uint32_t budget = row.budget;
        int16_t got = -1;
        switch (row.kind) {
        case Kind::ready_low: got = wait("ready low", 0x80, 0, budget); break;
        case Kind::ready_high: got = wait("ready high", 0x80, 0x80, budget); break;
        case Kind::sync_low: got = wait("sync low", 0x40, 0, budget); break;
        case Kind::pulse: pulse(budget); break;
        case Kind::sample: {
            const int16_t s = wait("window", 0x80, 0, AMPLE);
            ack(s);
            got = wait("its end", 0x80, 0x80, budget);
            break;
        }
        case Kind::ack: {
            const int16_t s = wait("window", 0x80, 0, AMPLE);
            if (s >= 0 && !(s & 0x80) && to(machine_time(edge) - port)) ack(s);
            got = wait("its end", 0x80, 0x80, budget);
            break;
        }
        case Kind::seen: {
            wait("window", 0x80, 0, AMPLE);
            if (to(machine_time(edge - row.approach * port) - port)) got = wait("its end", 0x80, 0x80, budget);
            break;
        }
        }
        out.under_test = (int)out.steps.size() - 1;
        if (then_exact) {
            m.card()->work_ahead(false);
            note("a status read", m.port_read(BASE), 0);
        }
        ack(got);
        // What the card keeps shows in the next samples: the windows seen
        // (a missed sample), the acknowledge's checks, the fields delivered
        // and the slowest poll after an acknowledge.
        for (int i = 0; i < 2; ++i) {
            wait("next end", 0x80, 0x80, PROBE);
            const int16_t s = wait("next window", 0x80, 0, PROBE);
            ack(s);
        }
        wait("next end", 0x80, 0x80, PROBE);
        // The column the card samples: one a field since its wake, frame
        // column 0 at sweep column 102, round the 640 (now, and as it
        // would be past a whole round and two).
        for (picos later : {(picos)0, 700 * T_->field, 1500 * T_->field}) {
            const picos t = m.now() + later;
            const int64_t sweep = (int64_t)((t + SIGNAL_OFFSET) / T_->field) - (int64_t)sweep_base;
            const int column = (int)(((sweep - 102) % 640 + 640) % 640);
            if (m.card()->frame_column(t) != column)
                out.undefined += "frame column " + std::to_string(m.card()->frame_column(t)) + " against " +
                                 std::to_string(column) + "\n";
        }
        if (c.signal_loss_after < 0) {
            if (pulse(AMPLE)) {
                const int16_t s = wait("first window", 0x80, 0, PROBE);
                ack(s);
                wait("its end", 0x80, 0x80, PROBE);
            }
        }
    }

    // What the card says of the reads to come (the emulated program's
    // loops skip up to it): they show what the last one did, and the
    // signal (its bits and its window) does not change before that time.
    // (It may end sooner than the signal changes: a line's start in the
    // vertical sync ends it and changes nothing.)
    void check_quiet(sim::Machine& m, const sim::Signal& signal, const char* what, Outcome& out) const {
        uint8_t status;
        const picos quiet = m.card()->quiet_until(status);
        if (quiet == 0) return;  // the next read has an effect of its own
        const picos now = m.now() + SIGNAL_OFFSET;
        const sim::Signal::Reading r = signal.at(now);
        auto same = [&](picos t) {
            const sim::Signal::Reading x = signal.at(t);
            return x.window == r.window && x.ready_low == r.ready_low && x.sync_low == r.sync_low;
        };
        // No part of the signal is shorter than this: a look every 500 ns
        // sees every change.
        const picos horizon = std::min(quiet == ~picos(0) ? ~picos(0) : quiet + SIGNAL_OFFSET, now + 2 * T_->line);
        picos changed = 0;
        for (picos t = now; t < horizon && changed == 0; t += 500 * sim::PS_PER_NS) {
            if (!same(t)) changed = t;
        }
        // And it ends where the signal changes: sooner only at a line's
        // start within a vertical sync, where nothing changes.
        auto in_vsync = [&](picos t) {
            return t % T_->field < T_->vsync + sim::MAX_JITTER_NS * sim::PS_PER_NS;
        };
        std::string wrong;
        if (changed != 0) {
            wrong = "the signal changes at " + std::to_string(changed - SIGNAL_OFFSET);
        } else if (quiet != ~picos(0) && !same(quiet + SIGNAL_OFFSET - 1)) {
            wrong = "the signal has changed by then";
        } else if (quiet != ~picos(0) && same(quiet + SIGNAL_OFFSET) && !in_vsync(quiet + SIGNAL_OFFSET)) {
            wrong = "the signal has not changed then";
        }
        if (!wrong.empty())
            out.undefined += std::string("after ") + what + " at " + std::to_string(m.now()) + " quiet until " +
                             std::to_string(quiet) + ": " + wrong + "\n";
    }

    // The rows of one edge, nudge, approach and wait: the budget the reads
    // one by one need, one less and one more, and a frame of the monitor
    // on the read that matches and a picosecond either side.
    std::vector<Row> rows_of(Edge edge, int nudge, int approach, Kind kind) const {
        Row row{edge, nudge, approach, kind, AMPLE, 0};
        std::vector<Row> rows = {row};
        const Outcome reference = run(row, false);
        if (reference.under_test < 0) return rows;
        const Step* under_test = &reference.steps[(size_t)reference.under_test];
        if (under_test->result <= 0 && (kind == Kind::pulse || under_test->result < 0)) return rows;
        const uint32_t used = AMPLE - under_test->left;
        // (and for the rounds of a long pulse, a budget that ends them in
        // the middle of the field, where the next acknowledge counts the
        // windows they saw)
        for (uint32_t b : {used, used + 1, used + 2, kind == Kind::pulse ? used / 2 : 0}) {
            if (b > 0 && b != AMPLE) rows.push_back({edge, nudge, approach, kind, b, 0});
        }
        for (picos limit : {under_test->now - 1, under_test->now, under_test->now + 1})
            rows.push_back({edge, nudge, approach, kind, AMPLE, limit});
        // The rounds of a long pulse stopped by a frame half way and the
        // budget ending before the field does: the next acknowledge, in the
        // same field, counts the windows the rounds saw.
        // (A wait that is the program's first step has no step before it.)
        if (kind == Kind::pulse && reference.under_test > 0) {
            const picos start = reference.steps[(size_t)reference.under_test - 1].now;
            rows.push_back({edge, nudge, approach, kind, used * 3 / 4, start + (under_test->now - start) / 2});
        }
        return rows;
    }

    static std::string describe(const Row& r) {
        char text[200];
        std::snprintf(text, sizeof text, "%s from %d poll(s) before %s %+d ps, budget %u, frame at %llu", kind_name(r.kind),
                      r.approach, edge_name(r.edge), r.nudge, r.budget, (unsigned long long)r.limit);
        return text;
    }

    const sim::SignalTiming* T_ = nullptr;
    sim::CpuProfile cpu_;
    sim::MachineConfig config_;
    uint32_t passes_ = 0;
};

void expect_same(const Outcome& fast, const Outcome& exact, const std::string& row) {
    SCOPED_TRACE(row);
    const size_t n = std::min(fast.steps.size(), exact.steps.size());
    for (size_t i = 0; i < n; ++i) {
        const Step& a = fast.steps[i];
        const Step& b = exact.steps[i];
        if (a == b) continue;
        ADD_FAILURE() << "step " << i << " (" << b.what << "): answered at once " << a.what << " " << a.result << " at "
                      << a.now << " with " << a.left << " left; one by one " << b.result << " at " << b.now
                      << " with " << b.left << " left";
        return;
    }
    EXPECT_EQ(fast.steps.size(), exact.steps.size());
    EXPECT_EQ(fast.undefined, "");
    EXPECT_EQ(exact.undefined, "");
    EXPECT_EQ(fast.facts, exact.facts);
    ASSERT_EQ(fast.frames.size(), exact.frames.size());
    for (size_t i = 0; i < fast.frames.size(); ++i) {
        EXPECT_TRUE(fast.frames[i] == exact.frames[i])
            << "frame " << i << " of " << fast.frames[i].at << ": shown at " << fast.frames[i].now << " against "
            << exact.frames[i].now;
    }
}

TEST_P(CardWaits, AtTheEdgesAsOnePollAtATime) {
    for (Edge edge : EDGES) {
        for (int nudge : {-1, 0, 1}) {
            for (Kind kind : KINDS) {
                for (int approach : {0, 3}) {
                    // (an acknowledge needs a window read before it)
                    if ((kind == Kind::ack || kind == Kind::seen) && edge == Edge::signal_start) continue;
                    if (kind == Kind::ack && approach != 0) continue;
                    for (const Row& row : rows_of(edge, nudge, approach, kind)) {
                        expect_same(run(row, true), run(row, false), describe(row));
                        expect_same(run(row, true, true), run(row, false, true),
                                    describe(row) + ", one poll at a time after it");
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
}

const Poll POLLS[] = {
    {"window_minus_1ps", Poll::window, -1},
    {"window", Poll::window, 0},
    {"window_plus_1ps", Poll::window, 1},
    // Reads a line apart but for less than a window: one may land in the
    // next window while the last was past this one.
    {"gap", Poll::gap, 0},
    {"gap_plus_1us", Poll::gap, 1000000},
    // Reads closer than the window's offset: no round's matching read can
    // fall in the window.
    {"offset_minus_1ps", Poll::offset, -1},
    {"386dx33", Poll::profile, 0},
    {"386sx16", Poll::profile, 0},
    {"486dx2-66", Poll::profile, 0},
    {"pentium-133", Poll::profile, 0},
    {"slow", Poll::profile, 0},
};

std::string setup_name(const ::testing::TestParamInfo<Setup>& info) {
    const auto& [standard, poll, variant] = info.param;
    std::string name = std::string(sim::signal_timing(standard).name) + "_" + poll.name + "_" +
                       (variant == Variant::clean ? "clean" : variant == Variant::impaired ? "impaired" : "jittered");
    for (char& ch : name) {
        if (!isalnum((unsigned char)ch)) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Edges, CardWaits,
                         ::testing::Combine(::testing::Values(sim::SignalStandard::ntsc, sim::SignalStandard::pal,
                                                              sim::SignalStandard::p240),
                                            ::testing::ValuesIn(POLLS),
                                            ::testing::Values(Variant::clean, Variant::impaired, Variant::jittered)),
                         setup_name);

}  // namespace

namespace {

// The edges themselves, at the times the standards give them (written out
// here, not taken from the code): the line sync 4.7 us from a line's start,
// the window from 0.95 us for 3 us, lines of 63.555556 us (NTSC), 64 us
// (PAL) and 63.507386 us (240p), fields of 262.5, 312.5 and 262 lines with
// 3, 2.5 and 3 lines of vertical sync. The signal's definition and the card
// read at each time in turn.
struct EdgeCase {
    sim::SignalStandard standard;
    picos time;  // signal time
    bool ready_low, sync_low;
};
const picos NTSC = 63555556, PAL = 64000000, P240 = 63507386;
const EdgeCase EDGE_CASES[] = {
    {sim::SignalStandard::ntsc, 100 * NTSC - 1, false, false},
    {sim::SignalStandard::ntsc, 100 * NTSC, false, true},
    {sim::SignalStandard::ntsc, 100 * NTSC + 949999, false, true},
    {sim::SignalStandard::ntsc, 100 * NTSC + 950000, true, true},
    {sim::SignalStandard::ntsc, 100 * NTSC + 3949999, true, true},
    {sim::SignalStandard::ntsc, 100 * NTSC + 3950000, false, true},
    {sim::SignalStandard::ntsc, 100 * NTSC + 4699999, false, true},
    {sim::SignalStandard::ntsc, 100 * NTSC + 4700000, false, false},
    {sim::SignalStandard::ntsc, NTSC * 525 / 2 - 1, false, false},  // field B starts half way through a line
    {sim::SignalStandard::ntsc, NTSC * 525 / 2, false, true},
    {sim::SignalStandard::ntsc, NTSC * 525 / 2 + 3 * NTSC - 1, false, true},
    {sim::SignalStandard::ntsc, NTSC * 525 / 2 + 3 * NTSC, false, false},
    {sim::SignalStandard::ntsc, NTSC * 525 - 1, false, false},
    {sim::SignalStandard::ntsc, NTSC * 525, false, true},
    {sim::SignalStandard::pal, 100 * PAL + 949999, false, true},
    {sim::SignalStandard::pal, 100 * PAL + 950000, true, true},
    {sim::SignalStandard::pal, 100 * PAL + 3950000, false, true},
    {sim::SignalStandard::pal, 100 * PAL + 4700000, false, false},
    {sim::SignalStandard::pal, 101 * PAL - 1, false, false},
    {sim::SignalStandard::pal, PAL * 625 / 2 - 1, false, false},
    {sim::SignalStandard::pal, PAL * 625 / 2, false, true},
    {sim::SignalStandard::pal, PAL * 625 + PAL * 5 / 2 - 1, false, true},
    {sim::SignalStandard::pal, PAL * 625 + PAL * 5 / 2, false, false},
    {sim::SignalStandard::p240, 100 * P240 + 949999, false, true},
    {sim::SignalStandard::p240, 100 * P240 + 950000, true, true},
    {sim::SignalStandard::p240, 100 * P240 + 3950000, false, true},
    {sim::SignalStandard::p240, 100 * P240 + 4700000, false, false},
    {sim::SignalStandard::p240, 262 * P240 - 1, false, false},
    {sim::SignalStandard::p240, 262 * P240, false, true},
    {sim::SignalStandard::p240, 265 * P240 + 4699999, false, true},
    {sim::SignalStandard::p240, 265 * P240 + 4700000, false, false},
};

// Left alone (no select write) for 30 fields, the card sleeps: the
// session ends with the 30th field after the wake.  A status read there,
// with no acknowledge ever, is no poll after one.
TEST(CardWaits, TheCardSleepsAfterThirtyFields) {
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    sim::Card card(BASE, sim::Scene::test_card(), -1);
    card.write(1, 3, 1000);  // woken in field 0: sweep column 0 in field 1
    card.read_status(2 * T.field);
    EXPECT_EQ(card.frame_column(30 * T.field), (30 - 1 - 102 + 640) % 640);
    card.finish(40 * T.field);
    ASSERT_EQ(card.sessions().size(), 1u);
    EXPECT_EQ(card.sessions()[0].fields, 30u);
    EXPECT_EQ(card.sessions()[0].last_sweep_column, 29);
    EXPECT_FALSE(card.sessions()[0].closed);
    EXPECT_EQ(card.sessions()[0].worst_ack_to_poll, 0u);
}

// A wake and a run's end a picosecond either side of a field's start, and
// the end either side of the start of the field in which the card falls
// asleep (the 31st after the select write): the session's first field, its
// last sweep column and fields, and whether the card still samples. The
// camera had run a while at power-on.
TEST(CardWaits, TheSessionAtItsEdges) {
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    struct Edges {
        picos wake, end;  // signal time
        uint64_t wake_field;
        int64_t last_column;
        uint64_t fields;
        bool awake;
    };
    const Edges EDGES[] = {
        {3 * T.field - 1, 10 * T.field - 1, 3, 6, 7, true},
        {3 * T.field, 10 * T.field, 4, 6, 7, true},
        {3 * T.field - 1, 10 * T.field, 3, 7, 8, true},
        {3 * T.field - 1, 33 * T.field - 1, 3, 29, 30, true},
        {3 * T.field - 1, 33 * T.field, 3, 29, 30, false},
    };
    for (const Edges& e : EDGES) {
        SCOPED_TRACE(std::to_string(e.wake) + " to " + std::to_string(e.end));
        sim::Card card(BASE, sim::Scene::test_card(), -1, SIGNAL_OFFSET);
        card.write(1, 3, e.wake - SIGNAL_OFFSET);
        const picos t = e.end - SIGNAL_OFFSET;
        card.finish(t);
        ASSERT_EQ(card.sessions().size(), 1u);
        EXPECT_EQ(card.sessions()[0].wake_field, e.wake_field);
        EXPECT_EQ(card.sessions()[0].last_sweep_column, e.last_column);
        EXPECT_EQ(card.sessions()[0].fields, e.fields);
        EXPECT_EQ(card.frame_column(t) >= 0, e.awake);
    }
}

// Each session keeps the longest time from an acknowledge to the status
// read after it (the report's worst_ack_to_poll_lines), a picosecond's gap
// too, and a gap a picosecond longer than the worst takes its place; a
// shorter gap later leaves it, a card asleep counts none, and the next
// session starts again from nothing. A sample acknowledged twice is no
// fault; the echo of a byte read past a window is one, and delivers no
// field.
TEST(CardWaits, EachSessionKeepsItsSlowestPollAfterAnAcknowledge) {
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    sim::Card card(BASE, sim::Scene::test_card(), -1);
    auto window = [&](int64_t line) { return (picos)line * T.line + T.ready_offset + 1000 * sim::PS_PER_NS; };
    // A sample read, acknowledged 1 us later, and the next read `gap` after.
    auto exchange = [&](int64_t line, picos gap) {
        const uint8_t s = card.read_status(window(line));
        ASSERT_EQ(s & 0x80, 0);
        card.write(0, s, window(line) + sim::PS_PER_US);
        card.read_status(window(line) + sim::PS_PER_US + gap);
    };
    card.write(1, 3, 1000);
    exchange(30, 1);
    ASSERT_EQ(card.sessions().size(), 1u);
    EXPECT_EQ(card.sessions()[0].worst_ack_to_poll, 1u);
    exchange(31, 2 * sim::PS_PER_US);
    exchange(32, 2 * sim::PS_PER_US + 1);
    exchange(33, sim::PS_PER_US);
    EXPECT_EQ(card.sessions()[0].worst_ack_to_poll, 2 * sim::PS_PER_US + 1);
    card.write(1, 0, window(33) + 10 * sim::PS_PER_US);  // asleep
    exchange(34, 20 * sim::PS_PER_US);
    card.write(1, 3, window(34) + 30 * sim::PS_PER_US);
    exchange(35, 3);
    ASSERT_EQ(card.sessions().size(), 2u);
    EXPECT_EQ(card.sessions()[0].worst_ack_to_poll, 2 * sim::PS_PER_US + 1);
    EXPECT_EQ(card.sessions()[1].worst_ack_to_poll, 3u);
    EXPECT_EQ(card.fault_count(), 0u);
    // The same sample acknowledged twice: no fault, no field more.
    const uint8_t s = card.read_status(window(36));
    card.write(0, s, window(36) + sim::PS_PER_US);
    card.write(0, s, window(36) + 2 * sim::PS_PER_US);
    EXPECT_EQ(card.fault_count(), 0u);
    EXPECT_EQ(card.fields_delivered(), 1u);
    // A byte read past the window echoed: a fault, and no sample of the
    // next field delivered.
    const picos past = 300 * T.line + 20 * sim::PS_PER_US;
    const uint8_t ready = card.read_status(past);
    ASSERT_EQ(ready & 0x80, 0x80);
    card.write(0, ready, past + sim::PS_PER_US);
    EXPECT_EQ(card.fault_count(), 1u);
    EXPECT_EQ(card.fields_delivered(), 1u);
}

// The card counts every protocol fault and keeps the first 100 for the
// report; the samples it was wrongly acknowledged for still deliver their
// field, the very first one too.
TEST(CardWaits, TheCardKeepsTheFirstHundredFaults) {
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    sim::Card card(BASE, sim::Scene::test_card(), -1);
    for (int64_t line = 30; line < 180; ++line) {
        const picos t = (picos)line * T.line + T.ready_offset + 1000 * sim::PS_PER_NS;
        const uint8_t s = card.read_status(t);
        card.write(0, (uint8_t)(s ^ 1), t + sim::PS_PER_US);  // not the byte read
    }
    EXPECT_EQ(card.fault_count(), 150u);
    ASSERT_EQ(card.faults().size(), 100u);
    EXPECT_EQ(card.faults().front().kind, "acknowledge mismatch");
    EXPECT_EQ(card.faults().back().line, 129);
    EXPECT_EQ(card.fields_delivered(), 1u);
}

// Noise and hum move a sample either way alike: over many windows the
// mean stays the clean level.
TEST(CardWaits, NoiseAndHumAreUnbiased) {
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "noise" : "hum");
        sim::SignalConfig config;
        if (which == 0) config.impairments.noise = 2;
        if (which == 1) config.impairments.hum = 3;
        const sim::Signal signal(config, -1, 0, sim::CardDefect::none);
        double sum = 0;
        const int n = 20000;
        for (int64_t w = 0; w < n; ++w) sum += signal.impaired(32, w, sim::window_start(signal.timing(), w));
        EXPECT_NEAR(sum / n, 32.0, 0.1);
    }
}

// The camera coming on at field 3 and the signal lost from field 7 on, a
// picosecond either side: the signal's definition has a window there or
// none, and the card shows which in the fault an echo of the byte read
// makes (no byte read there is a sample): the field of the window read,
// or field 0 for none.
TEST(CardWaits, TheSignalsStartAndLossToThePicosecond) {
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    sim::SignalConfig config;
    config.impairments.start_after = 3;
    const sim::Signal signal(config, 7, 0, sim::CardDefect::none);
    struct Read {
        picos time;
        bool signal;
        uint64_t fault_field;
    };
    const Read READS[] = {
        {3 * T.field - 1, false, 0},
        {3 * T.field, true, 2},  // the window of field 2's last line
        {7 * T.field - 1, true, 6},
        {7 * T.field, false, 0},
    };
    for (const Read& r : READS) {
        SCOPED_TRACE(r.time);
        EXPECT_EQ(signal.at(r.time).window != sim::Signal::NO_WINDOW, r.signal);
        sim::Card card(BASE, sim::Scene::test_card(), 7, 0, sim::CardDefect::none, config);
        const uint8_t s = card.read_status(r.time);
        ASSERT_EQ(s & 0x80, 0x80);
        card.write(0, s, r.time);
        ASSERT_EQ(card.faults().size(), 1u);
        EXPECT_EQ(card.faults()[0].field, r.fault_field);
    }
}

// Lines moved by the largest jitter, read a picosecond either side of each
// line's start, the end of its sync and its window's start and end, in
// turn: every status is the signal's definition's.
TEST(CardWaits, JitteredLinesToThePicosecond) {
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    sim::SignalConfig config;
    config.impairments.jitter_ns = sim::MAX_JITTER_NS;
    const sim::Signal signal(config, -1, 0, sim::CardDefect::none);
    sim::Scene scene = sim::Scene::test_card();
    sim::Card card(BASE, scene, -1, 0, sim::CardDefect::none, config);
    std::string wrong;
    for (int64_t line = 2000; line < 2600 && wrong.empty(); ++line) {
        const picos start = (picos)((int64_t)line * (int64_t)T.line + signal.jitter(line));
        for (picos edge : {(picos)0, T.ready_offset, T.ready_offset + T.ready_length, T.hsync}) {
            for (picos t : {start + edge - 1, start + edge, start + edge + 1}) {
                const uint8_t got = card.read_status(t);
                const uint8_t expected = signal.status(t, sim::SampleLevels::of(128, 192), 0, scene);
                if (got != expected && wrong.empty())
                    wrong = "line " + std::to_string(line) + " at " + std::to_string(t) + ": " + std::to_string(got) +
                            ", not " + std::to_string(expected);
            }
        }
    }
    EXPECT_EQ(wrong, "");
}

// The card's waits answered at once where a line is not plain: the first
// line of a camera whose signal starts at power-on lies in the vertical
// sync, so a wait for a window's end answered there must not find the
// sync high past the line sync.
TEST(CardWaits, AWindowsEndInTheFirstLine) {
    sim::Card card(BASE, sim::Scene::test_card(), -1);
    const picos port = 2900 * sim::PS_PER_NS;
    card.set_poll_time(port, ~uint64_t(0) / port);
    const sim::Signal signal({}, -1, 0, sim::CardDefect::none);
    picos t = 1000 * sim::PS_PER_NS;  // in line 0's window
    ASSERT_EQ(card.read_status(t) & 0x80, 0);
    uint32_t budget = 100;
    if (card.window_end_wait(t, budget, ~picos(0))) {
        EXPECT_EQ(card.last_status() & 0xC0, 0x80) << "at " << t;
        EXPECT_TRUE(signal.at(t).sync_low);
    }
}

// The draws of the impairments are fixed by the seed alone, in every
// version: a run with noise, jitter or hum gives the same picture always.
// A few of seed 1's and seed 5's, written out.
TEST(CardWaits, TheImpairmentsDrawsAreFixed) {
    std::string got;
    for (uint64_t seed : {1u, 5u}) {
        sim::SignalConfig config;
        config.impairments = {2, 2000, 3, seed, 0};
        const sim::Signal signal(config, -1, 0, sim::CardDefect::none);
        for (int64_t line : {1, 2, 1000, 123456}) got += std::to_string(signal.jitter(line)) + " ";
        for (int64_t w : {1, 2, 1000, 123456})
            got += std::to_string(signal.impaired(32, w, sim::window_start(signal.timing(), w))) + " ";
    }
    EXPECT_EQ(got, "532628 798773 -283310 -1588259 29 29 34 35 -1170464 521686 1519042 727080 32 34 38 33 ");
}

// The frame line a field line shows (written out: NTSC and 240p from field
// line 21 on, two frame lines apart; PAL's 288 picture lines from field
// line 23 on showing the field's 240 scene lines, nearest), and blanking
// (outside 0-479) past either end of the picture.
TEST(CardWaits, WhichFrameLineAFieldLineShows) {
    struct Row {
        sim::SignalStandard standard;
        int64_t line;
        int parity;
        int frame;  // -1: any line outside the frame
    };
    const Row ROWS[] = {
        {sim::SignalStandard::ntsc, 20, 0, -1}, {sim::SignalStandard::ntsc, 21, 0, 0},
        {sim::SignalStandard::ntsc, 21, 1, 1},  {sim::SignalStandard::ntsc, 260, 1, 479},
        {sim::SignalStandard::ntsc, 261, 0, -1}, {sim::SignalStandard::p240, 140, 0, 238},
        {sim::SignalStandard::pal, 22, 0, -1},  {sim::SignalStandard::pal, 23, 0, 0},
        {sim::SignalStandard::pal, 24, 1, 3},   {sim::SignalStandard::pal, 167, 1, 241},
        {sim::SignalStandard::pal, 310, 0, 478}, {sim::SignalStandard::pal, 311, 0, -1},
    };
    for (const Row& r : ROWS) {
        const sim::SignalTiming& T = sim::signal_timing(r.standard);
        SCOPED_TRACE(std::string(T.name) + " line " + std::to_string(r.line));
        const int frame = sim::frame_line(T, r.line, r.parity);
        EXPECT_EQ(frame >= 0 && frame < sim::Scene::HEIGHT ? frame : -1, r.frame);
    }
}

TEST(CardWaits, EdgesAtTheStandardsTimes) {
    for (sim::SignalStandard standard : {sim::SignalStandard::ntsc, sim::SignalStandard::pal, sim::SignalStandard::p240}) {
        sim::SignalConfig config;
        config.standard = standard;
        const sim::Signal signal(config, -1, 0, sim::CardDefect::none);
        sim::Card card(BASE, sim::Scene::test_card(), -1, 0, sim::CardDefect::none, config);
        for (const EdgeCase& e : EDGE_CASES) {
            if (e.standard != standard) continue;
            SCOPED_TRACE(std::string(sim::signal_timing(standard).name) + " at " + std::to_string(e.time) + " ps");
            const sim::Signal::Reading r = signal.at(e.time);
            EXPECT_EQ(r.ready_low, e.ready_low);
            EXPECT_EQ(r.sync_low, e.sync_low);
            const uint8_t status = card.read_status(e.time);
            EXPECT_EQ(!(status & 0x80), e.ready_low);
            EXPECT_EQ(!(status & 0x40), e.sync_low);
        }
    }
}

// Every window of many fields, read in turn, gives the sample the signal's
// definition gives. The card keeps the levels of the values it met: the
// first columns swept have no two points of the same value (a value's
// level kept in the wrong place shows there), the later ones the same
// values in every column, met again after each change of the levels (a
// level kept past the change shows there): the brightness, then the
// contrast to one whose gain is one more, and back.
TEST(CardWaits, EverySampleOfManyFieldsIsTheDefinitions) {
    // Fields 1-21 sweep frame columns 539-559, fields 22 on 560 on.
    std::vector<float> values(sim::Scene::WIDTH * sim::Scene::HEIGHT);
    for (size_t i = 0; i < values.size(); ++i) {
        const size_t x = i % sim::Scene::WIDTH, y = i / sim::Scene::WIDTH;
        values[i] = x < 560 ? (float)i / (float)values.size() : (float)y / sim::Scene::HEIGHT;
    }
    struct Change {
        uint64_t field;
        uint8_t select, value;
    };
    // (the brightness first with NTSC, the contrast first with PAL: each
    // write works the levels out from both registers, the other's first
    // value among them)
    const Change ntsc_changes[] = {{24, 1, 100}, {28, 3, 128}, {33, 3, 192}};
    const Change pal_changes[] = {{24, 3, 128}, {28, 1, 100}, {33, 3, 192}};
    const sim::Scene scene = sim::Scene::from_luminance(values);
    for (sim::SignalStandard standard : {sim::SignalStandard::ntsc, sim::SignalStandard::pal}) {
        sim::SignalConfig config;
        config.standard = standard;
        const sim::SignalTiming& T = sim::signal_timing(standard);
        const sim::Signal signal(config, -1, 0, sim::CardDefect::none);
        sim::Scene defined = scene;
        sim::Card card(BASE, scene, -1, 0, sim::CardDefect::none, config);
        card.write(1, 1, 1000);  // woken in field 0: sweep column 0 in field 1
        uint8_t brightness = 128, contrast = 192;
        std::string wrong;
        for (uint64_t field = 1; field < 40 && wrong.empty(); ++field) {
            for (const Change& c : standard == sim::SignalStandard::ntsc ? ntsc_changes : pal_changes) {
                if (c.field != field) continue;
                card.write(1, c.select, field * T.field + 10);
                card.write(2, c.value, field * T.field + 20);
                (c.select == 1 ? brightness : contrast) = c.value;
            }
            const int64_t first = (int64_t)((field * T.field + T.line - 1) / T.line);
            const int64_t end = (int64_t)(((field + 1) * T.field) / T.line);
            for (int64_t line = first; line < end; ++line) {
                const picos t = (picos)line * T.line + T.ready_offset + 1000 * sim::PS_PER_NS;
                const uint8_t got = card.read_status(t);
                const uint8_t expected = signal.status(t, sim::SampleLevels::of(brightness, contrast), 1, defined);
                if (got != expected) {
                    wrong = "field " + std::to_string(field) + " line " + std::to_string(line) + ": " +
                            std::to_string(got) + ", not " + std::to_string(expected);
                    break;
                }
            }
        }
        EXPECT_EQ(wrong, "") << T.name;
    }
}

// What the card says of the reads to come after a read or an
// acknowledge: until when they show the same and have no effect (the
// machine and the emulated program skip them), or 0 when the next read has
// an effect of its own.
TEST(CardWaits, QuietUntilTheStatusChanges) {
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    const picos L = 100 * T.line, us = sim::PS_PER_US;
    struct Case {
        const char* what;
        picos read;     // a status read at this time of line 100
        picos ack;      // then an acknowledge of it at this time, or 0
        picos read2;    // then a read at this time, or 0
        picos quiet;    // what quiet_until then says, from line 100's start (0: none)
    };
    const Case cases[] = {
        {"a read past the line sync", 5 * us, 0, 0, T.line},
        {"a read before the window", 500000, 0, 0, T.ready_offset},
        {"a read in the window", 2 * us, 0, 0, T.ready_offset + T.ready_length},
        {"a read past the window, in the sync", 4 * us, 0, 0, T.hsync},
        {"an acknowledge", 2 * us, 2 * us + 100000, 0, 0},
        {"a read after an acknowledge", 2 * us, 2 * us + 100000, 3 * us, T.ready_offset + T.ready_length},
    };
    for (const Case& c : cases) {
        sim::Card card(BASE, sim::Scene::test_card(), -1);
        card.write(1, 3, 1000);
        const uint8_t s = card.read_status(L + c.read);
        if (c.ack != 0) card.write(0, s, L + c.ack);
        if (c.read2 != 0) card.read_status(L + c.read2);
        uint8_t status = 0;
        const picos quiet = card.quiet_until(status);
        EXPECT_EQ(quiet, c.quiet == 0 ? 0 : L + c.quiet) << c.what;
        if (c.quiet != 0) {
            EXPECT_EQ(status, card.last_status()) << c.what;
        }
    }
    // And where the signal is not on its grid: until the camera comes on,
    // never again once it is lost, to the next line's start with jitter.
    sim::SignalConfig late, jittered;
    late.impairments.start_after = 5;
    jittered.impairments.jitter_ns = 2000;
    const sim::Signal late_signal(late, -1, 0, sim::CardDefect::none), jittered_signal(jittered, -1, 0, sim::CardDefect::none);
    const picos jittered_line = (picos)((int64_t)L + jittered_signal.jitter(100));
    struct Edge {
        const char* what;
        sim::SignalConfig config;
        int64_t loss_after;
        picos read, quiet;
    };
    const Edge edges[] = {
        {"before the camera comes on", late, -1, L + 5 * us, late_signal.start()},
        {"after the signal's loss", {}, 5, 6 * T.field + L, ~picos(0)},
        {"a jittered line past its sync", jittered, -1, jittered_line + 5 * us,
         (picos)((int64_t)(101 * T.line) + jittered_signal.jitter(101))},
    };
    for (const Edge& e : edges) {
        sim::Card card(BASE, sim::Scene::test_card(), e.loss_after, 0, sim::CardDefect::none, e.config);
        card.write(1, 3, 1000);
        card.read_status(e.read);
        uint8_t status = 0;
        EXPECT_EQ(card.quiet_until(status), e.quiet) << e.what;
    }
}

// The fast ways are taken where they should be: a fault that only turns
// one down changes no byte (the reads one by one give the same), only the
// speed, so what each answered is counted.  The driver's exchange over
// two whole fields, every window read, acknowledged and waited out, and
// its wait for the vertical sync over a field of line syncs, for each
// standard, processor and signal.
TEST(CardWaits, TheFastWaysAnswerWhereTheyShould) {
    struct Case {
        const char* profile;
        Variant variant;
    };
    const Case cases[] = {
        {"386dx33", Variant::clean},     {"386sx16", Variant::clean},   {"486dx2-66", Variant::clean},
        {"pentium-133", Variant::clean}, {"slow", Variant::clean},      {"386dx33", Variant::impaired},
        {"slow", Variant::impaired},     {"386dx33", Variant::jittered},
    };
    for (sim::SignalStandard standard : {sim::SignalStandard::ntsc, sim::SignalStandard::pal, sim::SignalStandard::p240}) {
        const sim::SignalTiming& T = sim::signal_timing(standard);
        // The windows that begin in field f, and the blocks of 64 a field's
        // samples are worked out in when each of them is read in turn.
        auto windows_in = [&](uint64_t f) {
            const picos from = f * T.field, to = (f + 1) * T.field;
            auto first_at_or_after = [&](picos t) { return t <= T.ready_offset ? 0 : (t - T.ready_offset + T.line - 1) / T.line; };
            return first_at_or_after(to) - first_at_or_after(from);
        };
        for (const Case& c : cases) {
            // (PAL's line is 16 of the slow machine's polls: its reads stay
            // in step with the lines and never meet a window)
            if (standard == sim::SignalStandard::pal && std::string(c.profile) == "slow") continue;
            SCOPED_TRACE(std::string(T.name) + " " + c.profile + " " +
                         (c.variant == Variant::clean ? "clean" : c.variant == Variant::impaired ? "impaired" : "jittered"));
            sim::MachineConfig config;
            config.cpu = *sim::find_cpu_profile(c.profile);
            config.signal.standard = standard;
            if (c.variant == Variant::impaired) config.signal.impairments.noise = 2;
            if (c.variant == Variant::jittered) config.signal.impairments.jitter_ns = 2000;
            const picos port = config.cpu.port;
            const bool plain = c.variant == Variant::clean && port <= T.ready_length;
            const bool grid = c.variant != Variant::jittered;
            sim::Machine m(config);
            sim::Card::FastAnswers exchange{}, pulse{}, tight{};
            uint64_t samples = 0, blocks = 0, pulse_lines = 0, first_blocks[2] = {}, watched = 0, watched_ends = 0;
            m.run_with([&] {
                m.port_write(BASE + 1, 3);
                m.port_write(BASE + 2, 192);
                // From the last line of field 9, past its sync, to field
                // 12's start: every window's sample (the slow machine reads
                // every other one).
                m.advance(10 * T.field - T.line + T.hsync - m.now());
                const sim::Card::FastAnswers a = m.card()->fast_answers();
                const uint64_t windows = windows_in(10) + windows_in(11);
                while (port <= T.ready_length ? samples < windows : m.now() + port < 12 * T.field) {
                    // (first the wait for a window's end that begins past
                    // it, as a capture's first wait does: its first read
                    // matches)
                    uint32_t budget = AMPLE;
                    ASSERT_GE(m.port_wait(BASE, 0x80, 0x80, budget), 0);
                    budget = AMPLE;
                    const int16_t s = m.port_wait(BASE, 0x80, 0, budget);
                    ASSERT_GE(s, 0);
                    m.port_write(BASE, (uint8_t)s);
                    budget = AMPLE;
                    ASSERT_GE(m.port_wait(BASE, 0x80, 0x80, budget), 0);
                    ++samples;
                    if (samples == 64 || samples == 65) first_blocks[samples - 64] = m.card()->fast_answers().blocks - a.blocks;
                }
                const sim::Card::FastAnswers b = m.card()->fast_answers();
                exchange = {b.next_window - a.next_window, b.window_end - a.window_end, b.after_ack - a.after_ack,
                            b.inline_ack - a.inline_ack,   b.grid - a.grid,             b.rounds - a.rounds,
                            b.blocks - a.blocks,           b.worked_out - a.worked_out};
                // The wait for the long pulse from past field 13's vertical
                // sync: the line syncs to field 14's start.
                m.advance(13 * T.field + T.vsync + T.hsync - m.now());
                uint32_t budget = AMPLE;
                ASSERT_TRUE(m.port_wait_pulse(BASE, 0x40, (uint32_t)(10700 * sim::PS_PER_NS / config.cpu.busy_pass), budget));
                const sim::Card::FastAnswers d = m.card()->fast_answers();
                pulse.rounds = d.rounds - b.rounds;
                pulse.worked_out = d.worked_out - b.worked_out;
                pulse_lines = (14 * T.field - (13 * T.field + T.vsync)) / T.line;
                // Again over field 15 with a budget of a line's polls and
                // one a line: ample for the rounds, too little for their
                // sum to take them at once (it keeps a read a round to
                // spare), so that they are taken a round at a time.
                m.advance(15 * T.field + T.vsync + T.hsync - m.now());
                budget = (uint32_t)(pulse_lines * (T.line / port + 1));
                ASSERT_TRUE(m.port_wait_pulse(BASE, 0x40, (uint32_t)(10700 * sim::PS_PER_NS / config.cpu.busy_pass), budget));
                const sim::Card::FastAnswers e = m.card()->fast_answers();
                tight.rounds = e.rounds - d.rounds;
                tight.worked_out = e.worked_out - d.worked_out;
                // A field's windows watched, none acknowledged: each
                // window's end waited for from within it.
                m.advance(17 * T.field + T.line * 40 + T.hsync - m.now());
                for (watched = 0; watched < 100; ++watched) {
                    budget = AMPLE;
                    ASSERT_GE(m.port_wait(BASE, 0x80, 0, budget), 0);
                    budget = AMPLE;
                    ASSERT_GE(m.port_wait(BASE, 0x80, 0x80, budget), 0);
                }
                watched_ends = m.card()->fast_answers().window_end - e.window_end;
            });
            blocks = (windows_in(10) + 63) / 64 + (windows_in(11) + 63) / 64;
            // Every sample of the plain lines (all but a few at each field's
            // start, its vertical sync and a block's end) by the inline
            // waits, acknowledged inline; the others by the grid's wait.
            const uint64_t at_once = exchange.next_window + exchange.window_end + exchange.after_ack + exchange.grid;
            if (plain) {
                // (all but at most 10 a field: the vertical sync's lines,
                // the field's first and the first of each of its 5 blocks)
                EXPECT_GE(exchange.next_window, samples - 2 * 10);
                EXPECT_EQ(exchange.inline_ack, exchange.next_window);
                EXPECT_EQ(exchange.after_ack, exchange.inline_ack);
            } else {
                EXPECT_EQ(exchange.next_window + exchange.inline_ack + exchange.after_ack, 0u);
            }
            // Every wait at once but the first (the status worked out anew),
            // off the inline waits on the grid's; none with jitter.
            if (grid && port <= T.ready_length) {
                EXPECT_EQ(at_once, 3 * samples - 1);
            }
            if (!grid) {
                EXPECT_EQ(exchange.grid + exchange.window_end, 0u);
            }
            // Every window of the fields read, a block of 64 at a time (the
            // slow machine reads every other one).
            if (port <= T.ready_length) {
                EXPECT_EQ(exchange.blocks, blocks);
                // (the 64th window the first block's last, the 65th the next one's first)
                EXPECT_EQ(first_blocks[0], 1u);
                EXPECT_EQ(first_blocks[1], 2u);
            }
            if (plain) {
                EXPECT_GT(watched_ends, watched * 9 / 10);
            }
            // The statuses worked out anew: a few a field on the grid, some
            // a read with jitter.
            if (grid && port <= T.ready_length) {
                EXPECT_LT(exchange.worked_out, 4u);
            } else if (!grid) {
                EXPECT_GT(exchange.worked_out, 3 * samples);
            }
            // The line syncs' rounds carried out together, not a read at a
            // time (with the tight budget a few times over the field).
            if (grid) {
                EXPECT_GE(pulse.rounds, 1u);
                EXPECT_LE(pulse.worked_out, pulse.rounds) << "of " << pulse_lines << " lines";
                EXPECT_GE(tight.rounds, 1u);
                EXPECT_LT(tight.worked_out, pulse_lines / 3);
            } else {
                EXPECT_EQ(pulse.rounds + tight.rounds, 0u);
            }
        }
    }
}

}  // namespace

namespace {

// The emulated program's poll loops, answered in bulk, with the card's
// status changing on a pass's edge: the signal is moved (its offset at
// power-on) until the loop's matching read lands on the change, and then
// on by a read's place in its pass, a picosecond either side, so that the
// change falls on the end of a pass (the first or a later one).
using Bytes = std::vector<uint8_t>;

// After the loop: EBX and ECX to DS:0800h, then to the file R.BIN (its
// name at DS:0880h), and exit 0.
const Bytes DUMP = {
    0x66, 0x89, 0x1E, 0x00, 0x08,                          // mov [0800h], ebx
    0x66, 0x89, 0x0E, 0x04, 0x08,                          // mov [0804h], ecx
    0xB4, 0x3C, 0x31, 0xC9, 0xBA, 0x80, 0x08, 0xCD, 0x21,  // create R.BIN
    0x93, 0xB4, 0x40, 0xB9, 0x08, 0x00, 0xBA, 0x00, 0x08, 0xCD, 0x21,  // write 8 bytes
    0xB4, 0x3E, 0xCD, 0x21,                                // close
    0xB8, 0x00, 0x4C, 0xCD, 0x21,                          // exit 0
};

struct LoopShape {
    const char* name;
    Bytes code;
    bool second;  // the loop under test counts in EBX after a first one in ECX
};

const Bytes START = {0xBA, 0x20, 0x02,                     // mov dx, 220h
                     0x66, 0xBB, 0xA0, 0x86, 0x01, 0x00,   // mov ebx, 100000
                     0x66, 0xB9, 0xA0, 0x86, 0x01, 0x00};  // mov ecx, 100000
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// in al, dx; test; a jump out when it matches; dec e?x; jnz back.
const Bytes READY_LOW_EBX = {0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x4B, 0x75, 0xF7};
const Bytes READY_LOW_ECX = {0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x49, 0x75, 0xF7};
const Bytes READY_HIGH_EBX = {0xEC, 0x84, 0xC0, 0x78, 0x04, 0x66, 0x4B, 0x75, 0xF7};
const Bytes SYNC_LOW_EBX = {0xEC, 0xA8, 0x40, 0x74, 0x04, 0x66, 0x4B, 0x75, 0xF7};

const LoopShape LOOPS[] = {
    {"ready_low", cat({START, READY_LOW_EBX}), false},
    {"ready_high_after_a_window", cat({START, READY_LOW_ECX, READY_HIGH_EBX}), true},
    {"sync_low", cat({START, SYNC_LOW_EBX}), false},
};

using LoopSetup = std::tuple<LoopShape, const char*>;
void PrintTo(const LoopShape& s, std::ostream* os) { *os << s.name; }

class DosPollLoops : public ::testing::TestWithParam<LoopSetup> {
protected:
    struct Run {
        sim::RunResult result;
        std::string dump, facts;
        uint64_t instructions = 0;
        uint32_t ebx() const { return dump.size() >= 8 ? *(const uint32_t*)dump.data() : ~0u; }
        uint32_t ecx() const { return dump.size() >= 8 ? *(const uint32_t*)(dump.data() + 4) : ~0u; }
    };

    Run run(picos offset, bool fast) {
        const auto& [shape, cpu] = GetParam();
        if (!written_) {
            Bytes code = cat({shape.code, DUMP});
            code.resize(0x780, 0x90);
            for (char ch : std::string("R.BIN")) code.push_back((uint8_t)ch);
            code.push_back(0);
            lumitest::write_file(dir_.file("T.COM"), std::string(code.begin(), code.end()));
            written_ = true;
        }
        sim::MachineConfig c = lumitest::config_in(dir_);
        c.cpu = *sim::find_cpu_profile(cpu);
        c.fast_forward = fast;
        c.signal_offset = offset;
        sim::Machine m(c);
        Run r;
        r.result = sim::run_dos_program(m, dir_.file("T.COM"), {});
        r.instructions = sim::dos_instructions_executed();
        r.dump = lumitest::read_file(dir_.file("R.BIN"));
        r.facts = facts_of(*m.card());
        return r;
    }
    // The passes the loop under test made, read one by one.
    uint32_t passes(picos offset) { return 100000 - run(offset, false).ebx(); }
    uint32_t first_passes(picos offset) { return 100000 - run(offset, false).ecx(); }

    // The smallest offset in (lo, hi] at which `f` differs from f(lo).
    template <class F>
    picos change(picos lo, picos hi, F f) {
        const uint32_t at_lo = f(lo);
        if (f(hi) == at_lo) return 0;
        while (hi - lo > 1) {
            const picos mid = lo + (hi - lo) / 2;
            (f(mid) == at_lo ? lo : hi) = mid;
        }
        return hi;
    }

    lumitest::ScratchDir dir_;
    bool written_ = false;
};

TEST_P(DosPollLoops, QuietTimesOnAPassEdge) {
#if !LUMI_HAVE_X86EMU
    GTEST_SKIP() << "no x86 emulator";
#endif
    const auto& [shape, cpu] = GetParam();
    const sim::CpuProfile& p = *sim::find_cpu_profile(cpu);
    const picos pass = p.port + 5 * p.instruction;  // in, test, the jump not taken, dec, jnz
    auto under_test = [&](picos o) { return passes(o); };
    // A signal offset from which the loop under test makes a few passes.
    auto first_loop = [&](picos o) { return shape.second ? first_passes(o) : passes(o); };
    picos base = SIGNAL_OFFSET;
    for (int i = 0; i < 40 && first_loop(base) < 6; ++i) base += 1700 * sim::PS_PER_NS;
    ASSERT_GE(first_loop(base), 6u);
    picos reach = 3 * pass;
    if (shape.second) {
        // Where the first loop's read lands on its window's start: from
        // there on, for a pass, the loop under test starts at the same time.
        base = change(base, base + 3 * pass, [&](picos o) { return first_passes(o); });
        ASSERT_NE(base, 0u);
        reach = pass - 1;
    }
    // The loop under test's matching read on the change, and one pass
    // later.
    const picos on = change(base, base + reach, under_test);
    ASSERT_NE(on, 0u);
    const picos next = shape.second ? 0 : change(on, on + 2 * pass, under_test);
    const picos period = next - on;  // the loop's pass, as the program runs it
    const uint32_t matched = passes(on);
    std::vector<picos> bases = {on};
    if (!shape.second && matched > 2) bases.push_back(on + (matched - 2) * period);  // the change at the first pass's end
    int compared = 0;
    for (picos b : bases) {
        for (picos read_in_pass : {(picos)0, p.port, p.port + p.instruction, p.port + 2 * p.instruction}) {
            for (int nudge : {-1, 0, 1}) {
                const picos offset = b + read_in_pass + nudge;
                SCOPED_TRACE(offset);
                const Run fast = run(offset, true), exact = run(offset, false);
                EXPECT_EQ(fast.result.exit_status, 0);
                EXPECT_EQ(fast.result.exit_status, exact.result.exit_status);
                EXPECT_EQ(fast.result.duration, exact.result.duration);
                EXPECT_EQ(fast.result.console, exact.result.console);
                EXPECT_EQ(fast.dump, exact.dump);
                EXPECT_EQ(fast.instructions, exact.instructions);
                EXPECT_EQ(fast.facts, exact.facts);
                ++compared;
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_EQ(compared, shape.second ? 12 : 24);
}

std::string loop_name(const ::testing::TestParamInfo<LoopSetup>& info) {
    std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    for (char& ch : name) {
        if (!isalnum((unsigned char)ch)) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Loops, DosPollLoops,
                         ::testing::Combine(::testing::ValuesIn(LOOPS), ::testing::Values("386dx33", "pentium-133")),
                         loop_name);

}  // namespace
