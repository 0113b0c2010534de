#include "sim/signal.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// equivalent mutant: one less would do as well, 2^64 ps is 213 days, which no run comes near
constexpr picos NEVER = ~picos(0);

uint64_t splitmix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The random numbers of the impairments: draw `n` of stream `stream`.
enum : uint64_t { NOISE_STREAM_1 = 1, NOISE_STREAM_2 = 2, JITTER_STREAM = 3 };
uint64_t draw(uint64_t seed, uint64_t stream, uint64_t n) {
    return splitmix64(splitmix64(seed ^ (stream << 56)) ^ n);
}

// In (0, 1).
double unit(uint64_t r) { return ((double)(r >> 11) + 0.5) * 0x1.0p-53; }

// The start of field `fields`, or `otherwise` for a negative count; past
// the clock's range it never comes.
picos fields_time(int64_t fields, picos otherwise, picos field) {
    if (fields < 0) return otherwise;
    return (uint64_t)fields > NEVER / field ? NEVER : (picos)fields * field;
}

}  // namespace

const SignalTiming& signal_timing(SignalStandard standard) {
    switch (standard) {
    case SignalStandard::pal: return PAL_TIMING;
    case SignalStandard::p240: return P240_TIMING;
    default: return NTSC_TIMING;
    }
}

int frame_line(const SignalTiming& T, int64_t line, int parity) {
    switch (T.picture_lines) {
    case PAL_TIMING.picture_lines: return frame_line<PAL_TIMING>(line, parity);
    default: return frame_line<NTSC_TIMING>(line, parity);
    }
}
static_assert(NTSC_TIMING.picture_lines == P240_TIMING.picture_lines &&
              NTSC_TIMING.first_picture_line == P240_TIMING.first_picture_line);

Signal::Signal(const SignalConfig& config, int64_t loss_after_fields, picos offset, CardDefect defect)
    : timing_(&signal_timing(config.standard)), standard_(config.standard), impairments_(config.impairments),
      defect_(defect), offset_(offset) {
    impairments_.jitter_ns = std::min(impairments_.jitter_ns, MAX_JITTER_NS);
    // A start of 1 ps for no start given would do as well: no read comes before the PC has booted.
    start_ = fields_time(impairments_.start_after, 0, timing_->field);
    end_ = fields_time(loss_after_fields, NEVER, timing_->field);
    vsync_ = defect_ == CardDefect::short_pulses_only ? timing_->hsync
             : defect_ == CardDefect::sync_stuck_low  ? 20 * timing_->line
                                                      : timing_->vsync;
}

Signal::Reading Signal::clean_at(picos u) const {
    const SignalTiming& T = *timing_;
    const int64_t line = (int64_t)(u / T.line);
    const picos in_line = u - (picos)line * T.line;
    if (in_line < T.ready_offset) return {line - 1, false, true};  // the previous line's window ended
    if (in_window(T, in_line)) return {line, defect_ != CardDefect::ready_stuck, true};
    if (in_line < T.hsync) return {line, false, true};
    // Past the line's sync pulse: low still in the vertical sync.
    return {line, false, u % T.field < vsync_};
}

Signal::Reading Signal::at(picos t) const {
    if (t >= end_ || t < start_) return {NO_WINDOW, false, false};
    if (!jittered()) return clean_at(t);
    // Line n begins at n * line + jitter(n) and runs as the clean line n,
    // for at most a line.
    const SignalTiming& T = *timing_;
    int64_t n = (int64_t)(t / T.line);
    auto begin_of = [&](int64_t k) { return k * (int64_t)T.line + jitter(k); };
    int64_t begin = begin_of(n);
    if ((int64_t)t < begin) {
        // equivalent mutant: a time before line n's start, n being late, lies in line n - 1's last
        // part (sync high to its end, or a whole line of the vertical sync), where a picosecond
        // either way changes nothing
        begin = begin_of(--n);
    } else if ((int64_t)t >= begin_of(n + 1)) {
        begin = begin_of(++n);
    }
    return clean_at((picos)n * T.line + std::min<picos>(t - (picos)begin, T.line - 1));
}

uint8_t Signal::sample(int64_t window, SampleLevels levels, uint64_t sweep_base, Scene& scene) const {
    const SignalTiming& T = *timing_;
    // equivalent mutant: a picosecond either way is the same field and line (a window starts well
    // into its line), and the hum's phase a picosecond on, 1e-10 of a cycle
    const picos start = window_start(T, window);
    const WindowPlace w = window_place(T, start);
    scene.show(scene_time(w.field));  // the scene as it stands at the field's start
    const float v = scene_value(scene, frame_column_of(w.field, sweep_base), frame_line(T, w.line, w.parity));
    const uint8_t raw = level_of(v, levels.gain, levels.brightness_term);
    return samples_impaired() ? impaired(raw, window, start) : raw;
}

uint8_t Signal::impaired(uint8_t raw, int64_t window, picos window_start) const {
    double v = raw;
    if (impairments_.noise > 0) {  // equivalent mutant: with no noise the term below is 0 (unit() is never 0)
        // Box-Muller, from two draws of the window's own.
        double u1 = unit(draw(impairments_.seed, NOISE_STREAM_1, (uint64_t)window));
        // equivalent mutant: the cosine's period is 1, so u2 one more or less is the same noise
        double u2 = unit(draw(impairments_.seed, NOISE_STREAM_2, (uint64_t)window));
        v += impairments_.noise * std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * M_PI * u2);
    }
    if (impairments_.hum > 0) {  // equivalent mutant: with no hum the term below is 0
        // Brighter (a lower raw level) on the crest.  equivalent mutant: the
        // sine's period is one cycle, so a cycle more or less is the same hum
        double cycles = std::fmod((double)window_start * 1e-12 * timing_->mains_hz, 1.0);
        v -= impairments_.hum * std::sin(2 * M_PI * cycles);
    }
    return (uint8_t)std::clamp(std::lround(v), 0L, 63L);
}

int64_t Signal::jitter(int64_t line) const {
    if (line <= 0) return 0;
    int64_t j = (int64_t)impairments_.jitter_ns * (int64_t)PS_PER_NS;
    return (int64_t)(draw(impairments_.seed, JITTER_STREAM, (uint64_t)line) % (uint64_t)(2 * j + 1)) - j;
}

}  // namespace sim
