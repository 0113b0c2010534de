// The card's registers, its wake and idle, the sweep, the protocol checker
// and the sessions; the status read the slow way (a segment of the signal
// at a time, or asked of the signal alone in the exact mode).  The fast
// waits are in card_waits.h and card_waits.cpp, the block of samples in
// card_samples.cpp.
#include "sim/card.h"

#include <algorithm>

namespace sim {

namespace {

constexpr picos NEVER = UINT64_MAX;
constexpr size_t FAULTS_KEPT = 100;

}  // namespace

Card::Card(uint16_t base, Scene scene, int64_t signal_loss_after_fields, picos signal_offset, CardDefect defect,
           SignalConfig signal)
    : base_(base), scene_(std::move(scene)), signal_(signal, signal_loss_after_fields, signal_offset, defect),
      signal_offset_(signal_offset), defect_(defect), timing_(&signal_.timing()),
      sample_impaired_(signal_.samples_impaired()), signal_start_(signal_.start()), signal_end_(signal_.end()),
      vsync_(signal_.vsync()) {
    standard_ = signal.standard;
    run_possible_ = signal_.on_grid() && !sample_impaired_;
    line_ = timing_->line;
    // equivalent mutant: no line ends a picosecond past a field's end (a field ends on a line's
    // start or half-way), and a line ending on it taken for one that does not only turns a fast
    // wait down (note_plain_line)
    field_ = timing_->field;
    hsync_ = timing_->hsync;
    ready_offset_ = timing_->ready_offset;
    ready_length_ = timing_->ready_length;
    ready_end_ = ready_end(*timing_);
    next_window_ = line_ + ready_offset_;
    switch (signal.standard) {
    case SignalStandard::pal:
        recompute_ = &Card::recompute<PAL_TIMING>;
        break;
    case SignalStandard::p240:
        recompute_ = &Card::recompute<P240_TIMING>;
        break;
    default:
        recompute_ = &Card::recompute<NTSC_TIMING>;
        break;
    }
}

uint8_t Card::raw_sample(int frame_x, int frame_y) const {
    return level_of(Signal::scene_value(scene_, frame_x, frame_y), gain_, brightness_term_);
}

int64_t Card::sweep_column(picos t) const {
    return (int64_t)field_of(t) - (int64_t)sweep_base_field_;
}

void Card::read_reference(picos t) {
    const Signal::Reading r = signal_.at(t);
    if (r.window != window_id_) {
        window_id_ = r.window;
        window_seen_ = false;
    }
    if (r.ready_low && computed_window_ != r.window) {
        // The sample is taken once a window, at its first read.
        computed_window_ = r.window;
        computed_window_field_ = window_place(*timing_, window_start(*timing_, r.window)).field;
        window_sample_ = signal_.sample(r.window, {gain_, brightness_term_}, sweep_base_field_, scene_);
    }
    status_ = Signal::compose(r, window_sample_);
    segment_end_ = 0;  // the next read asks again
}

// The signal as a camera gives it: none before the camera comes on or after
// the signal is lost, else the clean grid or the jittered lines.
template <const SignalTiming& T>
void Card::recompute(picos t) {
    ++answered_.worked_out;
    if (t >= signal_end_ || t < signal_start_) {
        on_grid_ = lean_ = false;
        status_ = 0xFF;
        segment_end_ = t >= signal_end_ ? NEVER : std::min(signal_start_, signal_end_);
        // Made `true` the test would change nothing, it only saves two writes: with no window begun
        // window_seen_ is already false, as no read sees ready low outside a window.
        if (window_id_ != NO_WINDOW) {
            window_id_ = NO_WINDOW;
            // equivalent mutant: no read sees ready low until the signal is back, and the first
            // window then clears it
            window_seen_ = false;
        }
        return;
    }
    if (!signal_.jittered()) {
        clean_signal<T>(t);
        on_grid_ = defect_ == CardDefect::none;
        lean_ = on_grid_ && !sample_impaired_ && poll_reciprocal_up_;  // (0: a poll time the waits cannot divide by)
    } else {
        jittered_signal<T>(t);
    }
    segment_end_ = std::min(segment_end_, signal_end_);
}

// With jitter, each line n begins at n * LINE + jitter(n) and runs as the
// clean signal's line n, its sync and sample window moved with it, for at
// most a line: the status is the clean line's at the same time into it, and
// holds until the clean segment ends or the next line begins.
template <const SignalTiming& T>
[[gnu::noinline]] void Card::jittered_signal(picos t) {
    on_grid_ = lean_ = false;
    int64_t n = (int64_t)(t / T.line);
    auto start = [&](int64_t k) { return k * (int64_t)T.line + signal_.jitter(k); };
    int64_t begin = start(n), next;
    if ((int64_t)t < begin) {
        next = begin;
        // equivalent mutant: a time before line n's start, n being late, lies in line n - 1's last
        // part (sync high to its end, or a whole line of the vertical sync), where a picosecond
        // either way changes nothing
        begin = start(--n);
    } else {
        next = start(n + 1);
        if ((int64_t)t >= next) {
            begin = next;
            next = start(++n + 1);
        }
    }
    picos nominal = (picos)n * T.line;
    clean_signal<T>(nominal + std::min<picos>(t - (picos)begin, T.line - 1));
    picos end = segment_end_ >= nominal + T.line ? (picos)next : (picos)begin + (segment_end_ - nominal);
    segment_end_ = std::min(end, (picos)next);
}

void Card::note_worst_ack_to_poll(picos gap) {
    session_worst_ = gap;
    sessions_.back().worst_ack_to_poll = gap;
}

void Card::note_seen() {
    window_seen_ = true;
    ++seen_since_ack_;
}

void Card::fault(const char* kind, picos t) {
    ++fault_count_;
    if (faults_.size() >= FAULTS_KEPT) return;
    const SignalTiming& T = *timing_;
    const picos start = last_read_window_ != NO_WINDOW ? window_start(T, last_read_window_) : 0;
    uint64_t f = field_of(start);
    int line = (int)((start - f * T.field) / T.line);
    faults_.push_back({kind, f, line, t});
}

void Card::update_awake(picos t) {
    if (!awake_ || t < idle_time_) return;
    awake_ = false;
    session_worst_ = NEVER;  // equivalent mutant: one less would do as well, no gap comes near 2^64 ps
    CardSession& s = sessions_.back();
    uint64_t idle_field = last_select_field_ + IDLE_FIELDS;
    s.fields = idle_field >= sweep_base_field_ ? idle_field - sweep_base_field_ + 1 : 0;
    s.last_sweep_column = (int64_t)idle_field - (int64_t)sweep_base_field_;
}

void Card::wake(picos t) {
    awake_ = true;
    session_worst_ = 0;
    drop_block();  // the sweep starts again
    sweep_base_field_ = field_of(t) + 1;
    CardSession s;
    s.wake_field = sweep_base_field_;
    s.wake_parity = (sweep_base_field_ & 1) ? 'B' : 'A';
    sessions_.push_back(s);
}

void Card::write(uint16_t offset, uint8_t value, picos t) {
    ack_window_ = NO_PLAIN_ACK;  // equivalent mutant: as NO_PLAIN_ACK's
    t += signal_offset_;
    update_awake(t);
    switch (offset) {
    case 0: {  // acknowledge
        if (t >= segment_end_) (this->*recompute_)(t);
        if (value != last_read_ || (last_read_ & 0x80)) fault("acknowledge mismatch", t);
        if (window_id_ != last_read_window_) fault("late acknowledge", t);
        if (last_read_window_ != NO_WINDOW && !(last_read_ & 0x80)) {
            uint64_t f = last_read_window_ == computed_window_
                             ? computed_window_field_
                             : field_of(window_start(*timing_, last_read_window_));
            if (f == last_ack_field_ && last_read_window_ > last_ack_window_) {
                // The windows between the two acknowledged ones, less those seen.
                uint64_t gap = (uint64_t)(last_read_window_ - last_ack_window_ - 1);
                uint64_t seen_between = std::max<uint64_t>(seen_since_ack_, 1) - 1;
                for (uint64_t i = seen_between; i < gap; ++i) fault("missed sample", t);
            }
            accept_acknowledge(f, t);
        }
        break;
    }
    case 1:
        select_ = value;
        if (value == 0) {
            if (awake_) {
                awake_ = false;
                session_worst_ = NEVER;
                CardSession& s = sessions_.back();
                s.closed = true;
                s.last_sweep_column = sweep_column(t);
                s.fields = (uint64_t)std::max<int64_t>(0, s.last_sweep_column + 1);
            }
        } else {
            if (!awake_) wake(t);
            last_select_field_ = field_of(t);
            idle_time_ = (last_select_field_ + IDLE_FIELDS + 1) * timing_->field;
        }
        break;
    case 2:
        if (select_ == 3) contrast_ = value;
        if (select_ == 1) brightness_ = value;
        gain_ = (256.0 - contrast_) / 64.0;
        brightness_term_ = (brightness_ - 128.0) / 256.0;
        drop_block();  // the levels change
        break;
    default:
        break;
    }
}

void Card::finish(picos t) {
    t += signal_offset_;
    update_awake(t);
    if (awake_) {
        CardSession& s = sessions_.back();
        s.last_sweep_column = sweep_column(t);
        s.fields = (uint64_t)std::max<int64_t>(0, s.last_sweep_column + 1);
    }
}

}  // namespace sim
