// The camera's video standard and the faults of its signal: PAL and 240p
// beside NTSC, noise, line jitter, mains hum and a camera switched on late.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "board/board.h"
#include "targets/sim/run_driver.h"
#include "tests/harness.h"
#include "tests/pictures.h"

namespace {

using lumitest::ScratchDir;

// A scene that changes only across: frame column x has the level 7x mod 58
// (raw sample 63 minus that), so that the step from one picture column to
// the next names how many frame columns it moved on, whatever lines the
// standard and the vertical centering show.
sim::Scene column_code_scene() {
    std::vector<float> f(sim::Scene::WIDTH * sim::Scene::HEIGHT);
    for (int y = 0; y < sim::Scene::HEIGHT; ++y)
        for (int x = 0; x < sim::Scene::WIDTH; ++x) f[y * sim::Scene::WIDTH + x] = (float)((7 * x) % 58) / 63.0f;
    return sim::Scene::from_luminance(f);
}

struct Capture {
    int status = -1;
    double seconds = 0;
    uint64_t fields = 0;  // of the capture's card session
    uint64_t faults = 0;
    char parity = '?';    // of the fields mode 19 draws its columns from
    std::string pcx, console, report;
};

Capture capture(sim::MachineConfig c, const std::vector<std::string>& args) {
    ScratchDir dir;
    c.directory = dir.path();
    sim::Machine m(c);
    sim::RunResult r = sim::run_driver(m, args);
    Capture k;
    k.status = r.exit_status;
    k.seconds = (double)r.duration / sim::PS_PER_S;
    k.console = r.console;
    k.report = sim::run_report(m, r);
    k.faults = m.card()->fault_count();
    if (!m.card()->sessions().empty()) {
        const sim::CardSession& s = m.card()->sessions().back();
        k.fields = s.fields;
        if (s.closed && s.fields >= 640) k.parity = ((s.wake_field + s.last_sweep_column - 639) & 1) ? 'B' : 'A';
    }
    k.pcx = lumitest::read_file(dir.file("P.PCX"));
    return k;
}

sim::MachineConfig on(sim::SignalStandard standard, sim::Scene scene = sim::Scene::test_card()) {
    sim::MachineConfig c;
    c.scene = std::move(scene);
    c.signal.standard = standard;
    return c;
}

// The frame columns a mode 19 picture of the column code scene moved on by
// from each picture column to the next, read on its middle row.
std::vector<int> column_steps(const std::string& pcx) {
    lumitest::Picture p = lumitest::decode_pcx(pcx);
    std::vector<int> steps;
    if (p.width != 320 || p.height != 200) return steps;
    auto level = [&](int x) {
        // The file's colour (the screen's plus 16) back to the raw sample
        // through the default display curve, strictly falling from raw 6 on.
        int c = p.at(x, 100) - 16;
        for (int raw = 6; raw < 64; ++raw)
            if (default_level_curve[raw] == c) return 63 - raw;
        return -1;
    };
    for (int x = 0; x + 1 < 320; ++x) {
        int a = level(x), b = level(x + 1);
        if (a < 0 || b < 0) return {};
        steps.push_back(((b - a + 58) * 25) % 58);  // 25 = 1/7 mod 58
    }
    return steps;
}

int count_of(const std::vector<int>& steps, int step) { return (int)std::count(steps.begin(), steps.end(), step); }

// PAL's longer field leaves room below the picture for every vertical
// centering: /v1 to /v50 give the NTSC /v15 picture's columns, every one
// drawn once, in 640 fields of 50 Hz; mode 18 its rows too once /v leaves
// the blanking above the picture.
TEST(SignalStandard, PalFitsEveryVerticalCentering) {
    const sim::Scene scene = column_code_scene();
    Capture ntsc19 = capture(on(sim::SignalStandard::ntsc, scene), {"/m19", "P.PCX"});
    Capture ntsc18 = capture(on(sim::SignalStandard::ntsc, scene), {"/m18", "P.PCX"});
    ASSERT_EQ(count_of(column_steps(ntsc19.pcx), 2), 319);
    struct Case {
        const char* mode;
        const char* v;
        bool whole_picture_as_ntsc;
    };
    const Case cases[] = {{"/m19", "/v1", true},  {"/m19", "/v15", true}, {"/m19", "/v50", true},
                          {"/m18", "/v1", false}, {"/m18", "/v30", true}, {"/m18", "/v50", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.mode) + " " + k.v);
        Capture pal = capture(on(sim::SignalStandard::pal, scene), {k.mode, k.v, "P.PCX"});
        ASSERT_EQ(pal.status, 0);
        EXPECT_EQ(pal.faults, 0u);
        EXPECT_EQ(pal.fields, ntsc19.fields);
        EXPECT_NEAR(pal.seconds, (double)pal.fields / 50.0, 0.6);
        const Capture& ntsc = std::string(k.mode) == "/m19" ? ntsc19 : ntsc18;
        if (k.whole_picture_as_ntsc) {
            EXPECT_TRUE(pal.pcx == ntsc.pcx);
        } else {
            // The picture's middle rows, which no /v leaves in the blanking.
            lumitest::Picture a = lumitest::decode_pcx(pal.pcx), b = lumitest::decode_pcx(ntsc.pcx);
            ASSERT_EQ(a.index.size(), b.index.size());
            for (int y = 100; y < 380; ++y)
                for (int x = 0; x < a.width; ++x) ASSERT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
        }
    }
    // The test card in PAL: the field patches as the right field order
    // shows them, field A's white one on the left.
    Capture card = capture(on(sim::SignalStandard::pal), {"/m19", "/v50", "P.PCX"});
    lumitest::Picture p = lumitest::decode_pcx(card.pcx);
    long left = 0, right = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 40; ++x) {
            left += p.at(112 + x, y);
            right += p.at(168 + x, y);
        }
    EXPECT_GT(left, right + 40 * 40 * 40);
}

// NTSC's field leaves 1.5 lines below the picture: a vertical centering
// that runs the column past the field's end reads into the next field, and
// that field is lost to the capture.  The thresholds are the measured ones
// (tools/measure-signals): up to /v16 all is well; /v17 misses samples at
// the foot of the columns; /v18 to /v20 lose fields now and then (the
// capture takes longer); from /v21 on every column of mode 19 takes three
// fields instead of two, and the picture is squeezed to two thirds.
TEST(SignalStandard, NtscVerticalCenteringPastTheFieldSqueezes) {
    const sim::Scene scene = column_code_scene();
    struct Case {
        const char* v;
        uint64_t min_fields, max_fields;
        int step;  // the frame columns from one picture column to the next (nearly) throughout
        bool faults;
    };
    const Case cases[] = {
        {"/v16", 742, 742, 2, false},
        {"/v17", 742, 742, 2, true},
        {"/v20", 800, 900, 2, true},
        {"/v21", 1150, 1160, 3, false},
        {"/v30", 1150, 1160, 3, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.v);
        Capture c = capture(on(sim::SignalStandard::ntsc, scene), {"/m19", k.v, "P.PCX"});
        ASSERT_EQ(c.status, 0);
        std::vector<int> steps = column_steps(c.pcx);
        ASSERT_EQ(steps.size(), 319u);
        EXPECT_GE(count_of(steps, k.step), 316);
        EXPECT_GE(c.fields, k.min_fields);
        EXPECT_LE(c.fields, k.max_fields);
        EXPECT_EQ(c.faults > 0, k.faults);
    }
}

// 240p: both fields carry the same lines, so the field-order test has no
// wrong answer; the capture runs as an NTSC one does and shows the even
// frame lines in every column.
TEST(SignalStandard, P240CapturesEveryColumnFromLikeFields) {
    Capture ntsc = capture(on(sim::SignalStandard::ntsc, column_code_scene()), {"/m19", "P.PCX"});
    Capture p240 = capture(on(sim::SignalStandard::p240, column_code_scene()), {"/m19", "P.PCX"});
    ASSERT_EQ(p240.status, 0);
    EXPECT_EQ(p240.faults, 0u);
    EXPECT_TRUE(p240.pcx == ntsc.pcx);
    EXPECT_NEAR(p240.seconds, (double)p240.fields / 60.1, 0.6);
    // On the test card the odd-line patch stays black in every column.
    Capture card = capture(on(sim::SignalStandard::p240), {"/m18", "P.PCX"});
    lumitest::Picture p = lumitest::decode_pcx(card.pcx);
    for (int x = 342; x < 402; ++x) {
        long sum = 0;
        for (int y = 100; y < 130; ++y) sum += p.at(x, y);
        EXPECT_LT(sum, 30) << x;
    }
}

// The same options and seed give the same bytes; another seed other bytes;
// an impairment of 0 the clean signal's bytes.
TEST(SignalImpairments, DeterminedByTheSeed) {
    auto with = [](double noise, uint32_t jitter, double hum, uint64_t seed) {
        sim::MachineConfig c;
        c.signal.impairments = {noise, jitter, hum, seed, 0};
        return capture(c, {"/m19", "P.PCX"});
    };
    Capture clean = with(0, 0, 0, 1);
    ASSERT_EQ(clean.status, 0);
    EXPECT_TRUE(with(0, 0, 0, 77).pcx == clean.pcx);
    EXPECT_TRUE(with(0, 0, 0, 77).report == clean.report);
    struct Case {
        double noise;
        uint32_t jitter;
        double hum;
        bool picture_changes, report_changes;  // jitter moves the handshake's times
    };
    const Case cases[] = {
        {1, 0, 0, true, false}, {0, 3000, 0, false, true}, {0, 10000, 0, true, true}, {0, 0, 4, true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.noise << " " << k.jitter << " " << k.hum);
        Capture a = with(k.noise, k.jitter, k.hum, 5), b = with(k.noise, k.jitter, k.hum, 5);
        Capture other = with(k.noise, k.jitter, k.hum, 6);
        ASSERT_EQ(a.status, 0);
        EXPECT_TRUE(a.pcx == b.pcx && a.report == b.report && a.console == b.console);
        EXPECT_EQ(a.report != clean.report, k.report_changes);
        EXPECT_EQ(a.pcx != clean.pcx, k.picture_changes);
        // The hum draws nothing from the seed.
        if (k.hum == 0) EXPECT_TRUE(other.report != a.report || other.pcx != a.pcx);
        else EXPECT_TRUE(other.pcx == a.pcx);
    }
}

// A run that names no seed is the run of seed 1 (what lumisim --help
// promises), and a jitter past the largest the card follows is that
// largest, 10 us (written out: the bound is what is tested): one
// nanosecond less moves the handshake's times already.
TEST(SignalImpairments, DefaultSeedAndJitterBound) {
    auto with = [](uint32_t jitter, const uint64_t* seed) {
        sim::MachineConfig c;
        c.signal.impairments.noise = 1;
        c.signal.impairments.jitter_ns = jitter;
        if (seed) c.signal.impairments.seed = *seed;
        return capture(c, {"/m19", "P.PCX"});
    };
    const uint64_t one = 1, two = 2;
    Capture named = with(3000, &one), unnamed = with(3000, nullptr);
    ASSERT_EQ(named.status, 0);
    EXPECT_TRUE(unnamed.pcx == named.pcx && unnamed.report == named.report);
    EXPECT_TRUE(with(3000, &two).pcx != named.pcx);

    Capture bound = with(10000, &one);
    ASSERT_EQ(bound.status, 0);
    EXPECT_TRUE(with(9999, &one).report != bound.report);
    for (uint32_t jitter : {10001u, 4000000000u}) {
        SCOPED_TRACE(jitter);
        Capture over = with(jitter, &one);
        EXPECT_TRUE(over.pcx == bound.pcx && over.report == bound.report);
    }
}

// Noise and hum never take a sample past the card's range: strong noise on
// a mid level reaches both ends, 0 and 63, and goes no further.
TEST(SignalImpairments, SamplesStayWithinTheRange) {
    sim::SignalConfig config;
    config.impairments.noise = 40;
    config.impairments.hum = 20;
    const sim::Signal signal(config, -1, 0, sim::CardDefect::none);
    const sim::SignalTiming& T = signal.timing();
    int lowest = 255, highest = -1;
    for (int64_t w = 1000; w < 6000; ++w) {
        const int v = signal.impaired(32, w, sim::window_start(T, w));
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 63);
}

// The card's view of the impairments, read directly: a window's noisy
// sample is the same however often and whenever it is read; jitter moves a
// line's sync and its sample window together, by at most the bound; the
// hum swings a uniform gray by its amplitude within a field.
TEST(SignalImpairments, ActPerLineWhateverTheReads) {
    const sim::SignalTiming& T = sim::NTSC_TIMING;
    auto card = [](double noise, uint32_t jitter, double hum) {
        sim::SignalConfig s;
        s.impairments = {noise, jitter, hum, 3, 0};
        return sim::Card(0x220, sim::Scene::uniform(0.5f), -1, 0, sim::CardDefect::none, s);
    };
    // Noise: polled every 100 ns, or once in the middle of each window.
    sim::Card often = card(2, 0, 0), once = card(2, 0, 0);
    std::vector<int> a, b;
    for (int64_t line = 30; line < 230; ++line) {
        sim::picos w = (sim::picos)line * T.line + T.ready_offset;
        int seen = -1;
        for (sim::picos t = w - 2 * sim::PS_PER_US; t < w + T.ready_length; t += 100 * sim::PS_PER_NS) {
            uint8_t s = often.read_status(t);
            if (!(s & 0x80)) seen = s & 0x3F;
        }
        a.push_back(seen);
        b.push_back(once.read_status(w + T.ready_length / 2) & 0x3F);
    }
    EXPECT_EQ(a, b);
    double mean = 0, square = 0;
    for (int v : a) mean += v;
    mean /= (double)a.size();
    for (int v : a) square += (v - mean) * (v - mean);
    EXPECT_NEAR(mean, 31.5, 0.8);
    EXPECT_NEAR(std::sqrt(square / (double)a.size()), 2.0, 0.4);

    // Jitter: the sync's falling edge and the window's start, scanned every
    // 50 ns over 200 lines.
    for (uint32_t jitter : {0u, 800u, 5000u}) {
        SCOPED_TRACE(jitter);
        sim::Card c = card(0, jitter, 0);
        int64_t largest = 0;
        bool high = true, ready = false;
        sim::picos fell = 0;
        int lines = 0;
        const sim::picos step = 50 * sim::PS_PER_NS;
        for (sim::picos t = 20 * T.line; t < 220 * T.line; t += step) {
            uint8_t s = c.read_status(t);
            if (high && !(s & 0x40)) {
                fell = t;
                int64_t line = (int64_t)((t + T.line / 2) / T.line);
                largest = std::max<int64_t>(largest, std::llabs((int64_t)t - line * (int64_t)T.line));
            }
            if (!ready && !(s & 0x80)) {
                EXPECT_NEAR((double)(t - fell), (double)T.ready_offset, (double)step);
                ++lines;
            }
            high = (s & 0x40) != 0;
            ready = !(s & 0x80);
        }
        EXPECT_EQ(lines, 200);
        EXPECT_LE(largest, (int64_t)jitter * 1000 + (int64_t)step);
        if (jitter > 0) {
            EXPECT_GT(largest, (int64_t)jitter * 800);
        }
    }

    // Hum of 8 levels on mid gray: 31.5 +- 8 over a field's lines.
    sim::Card hum = card(0, 0, 8);
    int low = 63, top = 0;
    for (int64_t line = T.first_picture_line; line < T.first_picture_line + T.picture_lines; ++line) {
        int v = hum.read_status((sim::picos)line * T.line + T.ready_offset + sim::PS_PER_US) & 0x3F;
        low = std::min(low, v);
        top = std::max(top, v);
    }
    EXPECT_NEAR(low, 24, 1);
    EXPECT_NEAR(top, 40, 1);
}

// A camera switched on late: no syncs until then.  The driver's detection
// (a speed measurement of four timer ticks, then the port search: the three
// preferred ports, then the ranges, which hold 220h again) finds the card
// when the signal is there by the time the search comes back to 220h, some
// 30 fields in; a later camera and it gives up: no signal.
TEST(SignalImpairments, CameraSwitchedOnLate) {
    struct Case {
        int64_t start_after;  // fields
        int status;
    };
    const Case cases[] = {{12, 0}, {30, 0}, {31, 1}, {600, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.start_after);
        sim::MachineConfig c;
        c.signal.impairments.start_after = k.start_after;
        Capture r = capture(c, {"/m19", "P.PCX"});
        EXPECT_EQ(r.status, k.status);
        if (k.status == 0) {
            EXPECT_EQ(r.faults, 0u);
            EXPECT_EQ(r.fields, 742u);
        } else {
            EXPECT_NE(r.console.find("No Video Signal Detected"), std::string::npos);
            EXPECT_LT(r.seconds, 1.0);
        }
    }
}

}  // namespace
