// The video signal the Lumigrab card digitizes, defined from the clock.
//
// Everything here is a pure function of signal time (machine time plus how
// far the camera's signal had run at power-on) and of the run's fixed
// inputs: the standard's timing, the impairments drawn from the seed, the
// scene's value at a line, the card's levels and the field its sweep
// started from.  Nothing here remembers a read.  It is the definition the
// card's fast code answers by (sim/card.h, sim/card_waits.h): that code
// takes its timing and its values from the functions below instead of
// restating them, and `--exact` (and the LUMI_VERIFY_FAST build's check of
// every fast answer) reads the card through Signal alone.
//
// How to use it:
//
//     sim::Signal s(config.signal, loss_after_fields, signal_offset, defect);
//     sim::Signal::Reading r = s.at(t);          // ready and sync at signal time t
//     uint8_t status = s.status(t, levels, sweep_base, scene);  // the status byte
//     sim::LinePlace p = sim::place_of(s.timing(), t);        // line and field of t
//
// `levels` are SampleLevels::of(brightness, contrast); `sweep_base` is the
// field number whose sweep column is 0 (the field after the card's wake).
// The status byte: bit 7 ready (low in a sample window), bit 6 sync (low
// in a line's sync pulse and the field's vertical sync), bits 0-5 the raw
// sample while ready is low, else all ones.
//
// The signal, line by line: line L of the grid starts at L * line (with
// jitter, at L * line + jitter(L), and runs as the clean line L would for
// at most a line); the sync is low from its start for hsync; within that
// pulse the sample window of line L is low from ready_offset for
// ready_length (the window rule, in_window below); past the pulse the
// sync is high unless the time falls in the vertical sync, the first
// vsync of its field.  Field F starts at F * field: in an interlaced
// standard field B (odd F) starts half a line into a line.  Before the
// camera comes on and after the signal is lost the status is 0xFF and no
// window is open.
//
// The standards (SignalTiming below): NTSC, 59.94 interlaced fields a
// second of 262.5 lines of 63.556 us; PAL, 50 interlaced fields of 312.5
// lines of 64 us; and 240p, the non-interlaced signal of game consoles,
// 60.1 fields of 262 whole lines.  Field A of an interlaced signal carries
// the even frame lines, field B the odd ones; in 240p every field carries
// the same lines.  A PAL field's 288 picture lines show that field's 240
// scene lines, nearest; a 240p field line k shows frame line 2k.
//
// The impairments (SignalImpairments): white noise on every sample, lines
// whose timing wanders (a worn tape's jitter), a bar of mains hum rolling
// through the picture, a camera switched on late.  Each is a function of
// the seed and the global line number or the signal time, never of when
// the card is read.
#pragma once

#include <stdint.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "sim/profile.h"
#include "sim/scene.h"

namespace sim {

enum class SignalStandard { ntsc, pal, p240 };

// The timing of one standard.
struct SignalTiming {
    picos line;                // a line's length
    picos field;               // a field's length
    picos hsync;               // the line sync pulse
    picos vsync;               // the vertical sync, from the field's start
    picos ready_offset;        // the sample window, from the line start
    picos ready_length;
    int first_picture_line;    // field line of picture line 0 (frame line 0 in A, 1 in B)
    int picture_lines;         // picture lines a field carries
    bool interlaced;           // field B starts half a line late and carries the odd lines
    double mains_hz;           // the mains frequency whose hum the signal may carry
    const char* name;
};

inline constexpr picos NTSC_LINE = 63555556;  // 1 / 15734.264 Hz
inline constexpr SignalTiming NTSC_TIMING = {
    NTSC_LINE, NTSC_LINE * 525 / 2, 4700 * PS_PER_NS, 3 * NTSC_LINE, 950 * PS_PER_NS, 3000 * PS_PER_NS,
    21, 240, true, 60.0, "ntsc"};
// 625 lines of 64 us a frame; 23 lines of vertical blanking before the
// picture's 288 lines a field, and the last one and a half after it.
inline constexpr picos PAL_LINE = 64 * PS_PER_US;
inline constexpr SignalTiming PAL_TIMING = {
    PAL_LINE, PAL_LINE * 625 / 2, 4700 * PS_PER_NS, PAL_LINE * 5 / 2, 950 * PS_PER_NS, 3000 * PS_PER_NS,
    23, 288, true, 50.05, "pal"};
// 262 lines a field, 60.1 fields a second: a line of 1 / (262 x 60.1) s.
inline constexpr picos P240_LINE = 63507386;
inline constexpr SignalTiming P240_TIMING = {
    P240_LINE, P240_LINE * 262, 4700 * PS_PER_NS, 3 * P240_LINE, 950 * PS_PER_NS, 3000 * PS_PER_NS,
    21, 240, false, 60.0, "240p"};

// Every window lies within its line's sync pulse: while ready is low the
// sync is low too.
static_assert(NTSC_TIMING.ready_offset + NTSC_TIMING.ready_length <= NTSC_TIMING.hsync);
static_assert(PAL_TIMING.ready_offset + PAL_TIMING.ready_length <= PAL_TIMING.hsync);
static_assert(P240_TIMING.ready_offset + P240_TIMING.ready_length <= P240_TIMING.hsync);

const SignalTiming& signal_timing(SignalStandard standard);

// What the signal suffers; all zero: a clean signal.
struct SignalImpairments {
    double noise = 0;            // standard deviation of white Gaussian noise, raw sample levels
    uint32_t jitter_ns = 0;      // each line's timing moves by up to this much either way
    double hum = 0;              // amplitude of the mains hum bar, raw sample levels
    uint64_t seed = 1;           // of the noise and the jitter
    int64_t start_after = 0;     // fields of no signal at all before the camera comes on
};
// The largest jitter the card follows: a line moves by less than this.
inline constexpr uint32_t MAX_JITTER_NS = 10000;

struct SignalConfig {
    SignalStandard standard = SignalStandard::ntsc;
    SignalImpairments impairments;
};

// A broken card or signal, for the detection's failure paths.
enum class CardDefect {
    none,
    ready_stuck,        // the ready bit never changes
    short_pulses_only,  // the vertical sync is no longer than a line sync
    sync_stuck_low,     // at each vertical sync the sync bit goes low and stays low for 20 lines
};

// The sweep column (fields since the card's wake) that shows frame column 0.
inline constexpr int SWEEP_OFFSET = 102;

// The line and the field a signal time falls in, on the clean grid.
struct LinePlace {
    int64_t line;       // global line number
    picos line_start;   // line * the line's length
    picos field_start;  // the start of the field (a whole number of fields since the signal's time 0)
};

// The place of t, worked out from nothing.
inline LinePlace place_of(const SignalTiming& T, picos t) {
    const int64_t line = (int64_t)(t / T.line);
    return {line, (picos)line * T.line, t / T.field * T.field};
}
// `p` moved on to t: the same line and field, or the next ones (no
// division: a status read mostly falls there), or worked out anew.
template <const SignalTiming& T>
[[gnu::always_inline]] inline void move_place(LinePlace& p, picos t) {
    // (a time before the line or the field wraps round, far past two of them)
    if (t - p.line_start >= 2 * T.line) {
        p.line = (int64_t)(t / T.line);
        p.line_start = (picos)p.line * T.line;
    } else if (t - p.line_start >= T.line) {
        ++p.line;
        p.line_start += T.line;
    }
    if (t - p.field_start >= 2 * T.field) {
        p.field_start = t / T.field * T.field;
    } else if (t - p.field_start >= T.field) {
        p.field_start += T.field;
    }
}

// The window rule: `in_line` (the time since its line's start) falls in
// the line's sample window, ready low from `ready_offset` for
// `ready_length`.
[[gnu::always_inline]] inline constexpr bool in_window(picos in_line, picos ready_offset, picos ready_length) {
    return in_line - ready_offset < ready_length;  // below the offset wraps round
}
[[gnu::always_inline]] inline constexpr bool in_window(const SignalTiming& T, picos in_line) {
    return in_window(in_line, T.ready_offset, T.ready_length);
}
// Where a line's window ends, from the line's start.
inline constexpr picos ready_end(const SignalTiming& T) { return T.ready_offset + T.ready_length; }
// The start of window `window` (a global line number) on the clean grid.
inline constexpr picos window_start(const SignalTiming& T, int64_t window) {
    return (picos)window * T.line + T.ready_offset;
}

// The levels a sample is taken at: gain (256 - contrast) / 64 and
// brightness term (brightness - 128) / 256.
struct SampleLevels {
    double gain = 1.0;
    double brightness_term = 0.0;
    static SampleLevels of(uint8_t brightness, uint8_t contrast) {
        return {(256.0 - contrast) / 64.0, (brightness - 128.0) / 256.0};
    }
};

// The raw level of scene value v (0 black, 1 white) at those levels: the
// nearest whole level of 63 * (0.5 - gain * (v - 0.5) - term), halves away
// from zero, in 0-63 (what std::lround and a clamp give, written without
// branches).
inline uint8_t level_of(double v, double gain, double brightness_term);

// Which field line a window presents, and the field it belongs to.
struct WindowPlace {
    uint64_t field;   // the field the window's start falls in
    int parity;       // 1 in field B of an interlaced standard, else 0
    int64_t line;     // field line: lines since the field's first whole line (-1: the half line before it)
};
inline WindowPlace window_place(const SignalTiming& T, picos window_start) {
    WindowPlace w;
    w.field = window_start / T.field;
    w.parity = T.interlaced ? (int)(w.field & 1) : 0;
    // The field's first whole line: the one its start falls on, or the
    // next when it starts half way through a line (field B).
    const picos field_start = w.field * T.field;
    const int64_t first_line = (int64_t)(field_start / T.line) + (field_start % T.line != 0);
    w.line = (int64_t)(window_start / T.line) - first_line;
    return w;
}

// The frame line field line `line` of a field of parity `parity` presents,
// or one outside 0-479 (blanking) outside the picture.  A PAL field's 288
// picture lines show the field's 240 scene lines, nearest.
template <const SignalTiming& T>
inline int frame_line(int64_t line, int parity) {
    if constexpr (T.picture_lines == Scene::HEIGHT / 2) {
        return (int)(2 * (line - T.first_picture_line) + parity);
    } else {
        // (the lines past the picture's last come out past frame line 479)
        const int64_t k = line - T.first_picture_line;
        return k < 0 ? -1 : (int)(2 * ((k * Scene::HEIGHT + T.picture_lines) / (2 * T.picture_lines)) + parity);
    }
}
int frame_line(const SignalTiming& T, int64_t line, int parity);

// The frame column (0-639) the sweep shows in field `field`, the sweep
// having started at `sweep_base`: it runs over the 640 columns cyclically.
inline int frame_column_of(uint64_t field, uint64_t sweep_base) {
    const int64_t column = ((int64_t)field - (int64_t)sweep_base - SWEEP_OFFSET) % Scene::WIDTH;
    return (int)(column < 0 ? column + Scene::WIDTH : column);
}

class Signal {
public:
    // `loss_after_fields`: the signal is lost from the start of that field
    // on (negative: never); `offset`: how far the signal had run at machine
    // time 0.
    Signal(const SignalConfig& config, int64_t loss_after_fields, picos offset, CardDefect defect);

    const SignalTiming& timing() const { return *timing_; }
    SignalStandard standard() const { return standard_; }
    const SignalImpairments& impairments() const { return impairments_; }
    CardDefect defect() const { return defect_; }
    picos offset() const { return offset_; }
    picos start() const { return start_; }  // signal time of the camera's first field
    picos end() const { return end_; }      // signal time of the signal's loss, or ~0: never
    picos vsync() const { return vsync_; }  // the vertical sync's length (a defect may change it)
    bool jittered() const { return impairments_.jitter_ns != 0; }
    bool samples_impaired() const { return impairments_.noise > 0 || impairments_.hum > 0; }
    // The status comes from the clean line grid at every time the signal
    // is on (no jitter, no defect).
    bool on_grid() const { return !jittered() && defect_ == CardDefect::none; }

    // What the card's status shows at signal time t but the sample: the
    // latest window begun (NO_WINDOW while there is no signal), and the two
    // bits.
    static constexpr int64_t NO_WINDOW = -1;
    struct Reading {
        int64_t window;
        bool ready_low;
        bool sync_low;
    };
    Reading at(picos t) const;
    // The raw sample window `window` presents at those levels and sweep,
    // impairments included; `scene` is made to show the window's field.
    uint8_t sample(int64_t window, SampleLevels levels, uint64_t sweep_base, Scene& scene) const;
    // The status byte at signal time t.
    uint8_t status(picos t, SampleLevels levels, uint64_t sweep_base, Scene& scene) const {
        const Reading r = at(t);
        return compose(r, r.ready_low ? sample(r.window, levels, sweep_base, scene) : 0x3F);
    }
    static uint8_t compose(const Reading& r, uint8_t sample) {
        return (uint8_t)((r.ready_low ? 0 : 0x80) | (r.sync_low ? 0 : 0x40) | (r.ready_low ? sample : 0x3F));
    }

    // The parts of sample(), for the card's block of samples.
    // The scene's value at frame point (x, y) as the scene shows it now;
    // blanking (0) outside the frame.
    static float scene_value(const Scene& scene, int frame_x, int frame_y) {
        return frame_x >= 0 && frame_x < Scene::WIDTH && frame_y >= 0 && frame_y < Scene::HEIGHT
                   ? scene.at(frame_x, frame_y)
                   : 0.0f;
    }
    // The machine time whose frame of the scene field `field` shows (its
    // start, or 0 for a field begun before power-on).
    // equivalent mutant (both lines): a picosecond either way shows the
    // same frame of the scene, but where its frame changes in that picosecond
    picos scene_time(uint64_t field) const {
        // equivalent mutant: as above
        const picos s = field * timing_->field;
        return s > offset_ ? s - offset_ : 0;  // equivalent mutant: as above
    }
    // A raw level with the noise drawn for window `window` and the hum at
    // its start.
    uint8_t impaired(uint8_t raw, int64_t window, picos window_start) const;
    // How far line `line` (a global line number) is moved, in picoseconds.
    int64_t jitter(int64_t line) const;

private:
    // The clean grid's status bits at signal time u.
    Reading clean_at(picos u) const;

    const SignalTiming* timing_;
    SignalStandard standard_;
    SignalImpairments impairments_;
    CardDefect defect_;
    picos offset_;
    picos start_;
    picos end_;
    picos vsync_;
};

inline uint8_t level_of(double v, double gain, double brightness_term) {
    const double level = 0.5 + gain * (v - 0.5) + brightness_term;
    const double x = 63.0 * (1.0 - level);
#ifdef __SSE2__
    // The clamp by the processor's own maximum and minimum (a compiler
    // would branch, and the picture's edges make the branch go either
    // way): MAXSD gives its second operand when the first is NaN.
    const double c = _mm_cvtsd_f64(_mm_min_sd(_mm_max_sd(_mm_set_sd(x), _mm_setzero_pd()), _mm_set_sd(63.0)));
#else
    const double c = x > 0.0 ? (x < 63.0 ? x : 63.0) : 0.0;  // NaN too gives 0
#endif
    const int whole = (int)c;
    return (uint8_t)(whole + (c - whole >= 0.5 ? 1 : 0));
}

}  // namespace sim
