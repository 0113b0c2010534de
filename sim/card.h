// The Lumigrab card, digitizing the video signal of sim/signal.h.
//
// Once a line the card presents a sample: the ready bit is low for a short
// window, bits 0-5 hold the raw sample of that line at the card's sweep
// column.  The camera's picture is the scene's 640 x 480 frame (how a
// field's lines show it: sim/signal.h).
//
// The card in rooms: this file (the registers, the status read, the wake
// and idle, the sweep, the protocol checker, the sessions; card.cpp),
// card_waits.h (the inline waits, and the contract every fast entry point
// keeps), card_waits.cpp (the bulk waits, the rounds of the vertical
// sync's wait, the shadow check), card_samples.cpp (the block of samples,
// the memo, the prefetch).
//
// Registers: base + 0 status (read) / acknowledge (write); base + 1 select
// (3 contrast, 1 brightness, 0 closes a capture); base + 2 value.  The sweep
// column moves on by one every field and starts again at 0 with the first
// field after the card is woken (the first select write after it received
// select 0 or sat idle); it runs over the 640 columns of the picture
// cyclically, sweep column SWEEP_OFFSET showing frame column 0.
//
// The card checks the sample protocol: an acknowledge that does not echo
// the byte read, one that comes after the next sample was presented, and a
// sample never seen between two acknowledged ones of a field.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "sim/scene.h"
#include "sim/signal.h"

namespace sim {

struct ProtocolFault {
    std::string kind;  // "acknowledge mismatch", "late acknowledge", "missed sample"
    uint64_t field;    // field number since power-on
    int line;          // field line of the sample
    picos time;
};

// One stretch from a wake to select 0 (or the card falling idle).
struct CardSession {
    // The field number of sweep column 0, and its parity.
    // equivalent mutant: the wake that begins a session sets both
    uint64_t wake_field = 0;
    char wake_parity = 'A';
    // Fields begun while awake.  equivalent mutant: every session's is set
    // as it ends (select 0, sleep or the run's end)
    uint64_t fields = 0;
    // Sweep column of the field in progress at the close.  equivalent mutant:
    // every session's is set as it ends (select 0, sleep or the run's end)
    int64_t last_sweep_column = -1;
    bool closed = false;      // ended by select 0
    picos worst_ack_to_poll = 0;  // longest time from an acknowledge to the next status read
};

class Card {
public:
    // `signal_offset`: how far the camera's signal had run at power-on.
    Card(uint16_t base, Scene scene, int64_t signal_loss_after_fields, picos signal_offset = 0,
         CardDefect defect = CardDefect::none, SignalConfig signal = {});

    static constexpr int SWEEP_OFFSET = sim::SWEEP_OFFSET;  // sweep column of frame column 0 (mod 640)
    static constexpr int IDLE_FIELDS = 30;    // fields without a select write before the card sleeps

    // With `ahead` false the card reads its signal as the reference does
    // (sim/signal.h): every status read is asked of the signal anew, a
    // window's sample is worked out at its first read, and none of the
    // fast code below is used (the exact mode of the machine). By default
    // the status is kept until it changes, and the samples are worked out
    // a block of the field's lines at a time.
    void work_ahead(bool ahead) {
        reference_ = !ahead;
        block_size_ = ahead ? SAMPLE_BLOCK : 1;
        drop_block();
        if (reference_) {
            recompute_ = &Card::read_reference;
            segment_end_ = 0;  // equivalent mutant: each reference read sets it to 0 again, and none comes at 0 ps
            on_grid_ = lean_ = false;  // (switched mid-run: the waits one by one from here)
        }
    }
    bool reference() const { return reference_; }

    uint16_t base() const { return base_; }
    const SignalTiming& timing() const { return *timing_; }

    // Status port read at time t (inlined fast path).
    uint8_t read_status(picos t) {
        t += signal_offset_;
        if (ack_pending_) note_poll_after_ack(t);
        if (t >= segment_end_) (this->*recompute_)(t);
        if (!(status_ & 0x80) && !window_seen_) note_seen();
        last_read_ = status_;
        last_read_window_ = window_id_;
#ifdef LUMI_VERIFY_FAST
        check_read(t);
#endif
        return status_;
    }
    void write(uint16_t offset, uint8_t value, picos t);
    // The machine time before which a status read returns what the card
    // shows now (in `status`) and has no effect of its own: the reads a
    // poll loop makes meanwhile can be answered without the card.  0 when
    // the next read has an effect (the first after an acknowledge, the
    // first of a sample window).
    picos quiet_until(uint8_t& status) const {
        if (ack_pending_ || (!(status_ & 0x80) && !window_seen_)) return 0;
        status = status_;
        if (segment_end_ == ~picos(0)) return segment_end_;
        return segment_end_ - std::min(segment_end_, signal_offset_);  // (none before power-on)
    }

    // The kind of a wait that reads the status until (status & mask) ==
    // value: the waits on the ready or the sync bit that grid_wait answers.
    enum class Wait : uint8_t { ready_low, ready_high, sync_low, other };
    static Wait wait_kind(uint8_t mask, uint8_t value) {
        if (mask == 0x80) return value == 0 ? Wait::ready_low : value == 0x80 ? Wait::ready_high : Wait::other;
        if (mask == 0x40 && value == 0) return Wait::sync_low;
        return Wait::other;
    }

    // The time a status read takes, and floor((2^64 - 1) / port).
    void set_poll_time(picos port, uint64_t reciprocal) {
        poll_time_ = port;
        // equivalent mutant: steps_in corrects a product one short, and with one more or one less in
        // the reciprocal a product is still at most one short for every span under 2^64 ps over the
        // poll time (seconds); the spans it divides lie within a line
        poll_reciprocal_ = reciprocal;
        // ceil(2^64 / port): floor(d / port) is the high half of d times it
        // for every d up to 2^64 / port (its excess over 2^64 / port, under
        // one, adds less than d / 2^64 <= 1 / port to the quotient), far
        // longer than the spans of a line the inline waits divide.
        // One more would still divide exactly, as a line_steps count is of a time within a line, far
        // below 2^64 / (2 * port).
        poll_reciprocal_up_ = port > 1 ? ~uint64_t(0) / port + 1 : 0;
        // equivalent mutant: the machine sets the poll time before the card's first read, while
        // lean_ is still false, and every read that works the status out sets lean_ anew
        lean_ = lean_ && poll_reciprocal_up_ != 0;
        poll_offset_ = port + signal_offset_;
        drop_block();
    }
    // A whole wait of `kind` of a clean signal at once: the reads of the
    // status from machine time t + the poll time on, a poll time apart,
    // until one matches, each that does not using one of `budget`.  Returns
    // true with t the time of the read that matches (its status in
    // last_status()), having made that read and the first one for real and
    // counted the others; false, having changed nothing, when the card
    // cannot answer so simply or the match would come at or after `limit`
    // or take the whole budget (the wait then reads one by one).
    bool grid_wait_fast(picos& t, Wait kind, uint32_t& budget, picos limit) {
        switch (kind) {
        case Wait::ready_low: return grid_wait_of<Wait::ready_low>(t, budget, limit);
        case Wait::ready_high: return grid_wait_of<Wait::ready_high>(t, budget, limit);
        case Wait::sync_low: return grid_wait_of<Wait::sync_low>(t, budget, limit);
        default: return false;
        }
    }
    uint8_t last_status() const { return last_read_; }
    // The two waits of a sample's handshake in their usual case, inline:
    // ready_low from past the window of the line last read to the next
    // line's window (one of the block's run of plain lines), and ready_high from
    // within the window just read, or past it, to its end in a plain line
    // (note_plain_line). The same result as grid_wait; false, having
    // changed nothing, in any other case.
    bool next_window_wait_fast(picos& t, uint32_t& budget, picos limit);
    bool window_end_wait_fast(picos& t, uint32_t& budget, picos limit);
    // A read at at_in_line into the line that starts at line_start, past
    // its window: ready; the sync still low in the line's pulse, then high
    // to the line's end. Selected without branches: where the read falls
    // in the pulse goes either way from line to line.
    void read_past_window(picos line_start, picos at_in_line);
    // window_end_wait right after a plain acknowledge (at machine time t):
    // nothing has reached the card since, and the acknowledge was of the
    // sample the last read found in the window of a plain line, which is
    // place_.line_start's (window_seen_, the status the sample until the window
    // ends, last_read_window_ that window); the first read is within that
    // window or past it.
    bool window_end_after_ack(picos& t, uint32_t& budget, picos limit);
    // The acknowledge at machine time t, inline in its usual case: the byte
    // read in the window of the field's next sample, in time. Whether it
    // is that case was settled when next_window_wait read the window
    // (ack_window_): nothing its checks look at changes but by a read of
    // another window, a register write or an acknowledge.
    void acknowledge_fast(uint8_t value, picos t);
    // The rounds of a wait for a long sync pulse (a wait until the sync bit
    // reads 0, a busy wait of `busy`, a read) from machine time t on that
    // end with a read of sync 1 (a line's short pulse) and leave some of
    // `budget`, all at once for a clean signal: as many as come before
    // `limit` with no read in a sample window or at a field's start.  t
    // and `budget` move on by them; the card is left as their last read
    // leaves it.
    void sync_rounds_fast(picos& t, picos busy, uint32_t& budget, picos limit) {
        switch (standard_) {
        case SignalStandard::pal: sync_rounds_for<PAL_TIMING>(t, busy, budget, limit); break;
        case SignalStandard::p240: sync_rounds_for<P240_TIMING>(t, busy, budget, limit); break;
        default: sync_rounds_for<NTSC_TIMING>(t, busy, budget, limit); break;
        }
    }

    // The fast entry points as the machine calls them. In a build with
    // LUMI_VERIFY_FAST each answer is checked against the reference: a copy
    // of the card as it was, read one poll at a time (check_wait and the
    // others in card.cpp); a difference stops the run.
#ifndef LUMI_VERIFY_FAST
    [[gnu::always_inline]] bool next_window_wait(picos& t, uint32_t& budget, picos limit) {
        return next_window_wait_fast(t, budget, limit);
    }
    [[gnu::always_inline]] bool window_end_wait(picos& t, uint32_t& budget, picos limit) {
        return window_end_wait_fast(t, budget, limit);
    }
    bool grid_wait(picos& t, Wait kind, uint32_t& budget, picos limit) { return grid_wait_fast(t, kind, budget, limit); }
    [[gnu::always_inline]] void acknowledge(uint8_t value, picos t) { acknowledge_fast(value, t); }
    void sync_rounds(picos& t, picos busy, uint32_t& budget, picos limit) { sync_rounds_fast(t, busy, budget, limit); }
    void check_quiet(picos, picos, uint64_t, uint8_t) const {}
#else
    // A wait answered fast, then put to the reference from the card as it
    // was before it.
    template <typename Fast>
    bool checked_wait(const char* name, Wait kind, picos& t, uint32_t& budget, picos limit, Fast fast) {
        const Card& before = shadow_of();
        const picos t0 = t;
        const uint32_t b0 = budget;
        const bool done = fast();
        check_wait(name, before, kind, t0, b0, limit, done, t, budget);
        return done;
    }
    bool next_window_wait(picos& t, uint32_t& budget, picos limit) {
        return checked_wait("next_window_wait", Wait::ready_low, t, budget, limit,
                            [&] { return next_window_wait_fast(t, budget, limit); });
    }
    bool window_end_wait(picos& t, uint32_t& budget, picos limit) {
        return checked_wait("window_end_wait", Wait::ready_high, t, budget, limit,
                            [&] { return window_end_wait_fast(t, budget, limit); });
    }
    bool grid_wait(picos& t, Wait kind, uint32_t& budget, picos limit) {
        return checked_wait("grid_wait", kind, t, budget, limit, [&] { return grid_wait_fast(t, kind, budget, limit); });
    }
    void acknowledge(uint8_t value, picos t) {
        const Card& before = shadow_of();
        acknowledge_fast(value, t);
        check_acknowledge(before, value, t);
    }
    void sync_rounds(picos& t, picos busy, uint32_t& budget, picos limit) {
        const Card& before = shadow_of();
        const picos t0 = t;
        const uint32_t b0 = budget;
        sync_rounds_fast(t, busy, budget, limit);
        check_sync_rounds(before, t0, busy, b0, limit, t, budget);
    }
    // The machine's claim that the `reads` status reads a poll time `port`
    // apart after machine time `from` return `status` and have no effect.
    void check_quiet(picos from, picos port, uint64_t reads, uint8_t status) const;
#endif

    // How often each fast way answered, and how often the status and the
    // samples were worked out the slow way: a fault that only turns a fast
    // way down changes no byte, only the speed, and shows here.
    struct FastAnswers {
        uint64_t next_window;  // next_window_wait
        uint64_t window_end;   // window_end_wait
        uint64_t after_ack;    // window_end_after_ack
        uint64_t inline_ack;   // the acknowledges taken inline
        uint64_t grid;         // grid_wait
        uint64_t rounds;       // the sync_rounds calls that carried out rounds
        uint64_t blocks;       // the samples worked out (a block of them, or one)
        uint64_t worked_out;   // the statuses worked out anew (recompute)
    };
    const FastAnswers& fast_answers() const { return answered_; }

    // Facts for the report.
    const std::vector<ProtocolFault>& faults() const { return faults_; }
    uint64_t fault_count() const { return fault_count_; }
    uint64_t fields_delivered() const { return fields_delivered_; }
    const std::vector<CardSession>& sessions() const { return sessions_; }
    bool engaged() const { return !sessions_.empty(); }
    uint8_t brightness() const { return brightness_; }
    uint8_t contrast() const { return contrast_; }
    // Sweep column of the field in progress at signal time t.
    int64_t sweep_column(picos t) const;
    // The frame column (0-639) the card samples at machine time t, or -1
    // while it sleeps (as of its last register access).
    int frame_column(picos t) const {
        if (!awake_) return -1;
        int64_t c = (sweep_column(t + signal_offset_) - SWEEP_OFFSET) % 640;
        return int(c < 0 ? c + 640 : c);
    }
    // Updates the session bookkeeping to time t (called at the end of a run).
    void finish(picos t);

    // The raw sample the card gives for frame point (x, y) at the current
    // brightness and contrast; blanking outside the frame.
    uint8_t raw_sample(int frame_x, int frame_y) const;
    // The raw level of scene value v (0 black, 1 white) at the levels of
    // gain (256 - contrast) / 64 and brightness term (brightness - 128) /
    // 256: the nearest whole level of 63 * (0.5 - gain * (v - 0.5) - term),
    // halves away from zero, in 0-63 (what std::lround and a clamp give,
    // written without branches).
    static uint8_t level_of(double v, double gain, double brightness_term) {
        return sim::level_of(v, gain, brightness_term);
    }

private:
    // The status at signal time t asked of the signal alone (the reference).
    void read_reference(picos t);
    bool reference_ = false;  // equivalent mutant: work_ahead sets it before anything reads it
#ifdef LUMI_VERIFY_FAST
    // The card as it is now, a copy kept for the check of a fast answer.
    friend struct CardFields;
    Card& shadow_of() const;
    void check_wait(const char* entry, const Card& before, Wait kind, picos t0, uint32_t budget0, picos limit,
                    bool done, picos t, uint32_t budget) const;
    void check_acknowledge(const Card& before, uint8_t value, picos t) const;
    void check_sync_rounds(const Card& before, picos t0, picos busy, uint32_t budget0, picos limit, picos t,
                           uint32_t budget) const;
    void check_read(picos t) const;
    void check_sample(const char* entry) const;
#endif

    // The status at signal time t, and how long it holds, for the standard T.
    template <const SignalTiming& T>
    void recompute(picos t);
    template <const SignalTiming& T>
    void clean_signal(picos t);
    template <const SignalTiming& T>
    void jittered_signal(picos t);
    template <const SignalTiming& T>
    void compute_window(int64_t window, picos window_start);
    template <const SignalTiming& T>
    void sample_window(int64_t window, picos window_start);
    uint64_t field_of(picos t) const { return t / timing_->field; }
    // The first status read after an acknowledge, at signal time t: the
    // longest such gap of the session so far is session_worst_ (none
    // counts while the card sleeps).
    void note_poll_after_ack(picos t) {
        ack_pending_ = false;
        if (t - ack_time_ > session_worst_) note_worst_ack_to_poll(t - ack_time_);
    }
    void note_worst_ack_to_poll(picos gap);
    // plain_line_: the start of the line whose window a wait last found,
    // when all of that line lies in one field, past the vertical sync and
    // before the signal ends (after the window, the line's sync pulse and
    // then sync high to its end); else never.
    void note_plain_line() {
        const picos line_end = place_.line_start + line_;
        plain_line_ = place_.line_start >= place_.field_start + vsync_ && line_end <= place_.field_start + field_ && line_end <= signal_end_
                          ? place_.line_start
                          : ~picos(0);
    }
    picos plain_line_ = ~picos(0);
    // The lines of the block whose windows next_window_wait may find:
    // run_first_ on, run_lines_ of them, each wholly in the block's field,
    // past its vertical sync, before the signal ends and after a line that
    // begins in the field; none when the signal is not the clean grid,
    // the samples are impaired or a poll takes longer than a window.
    int64_t run_first_ = 0;
    uint64_t run_lines_ = 0;
    bool run_possible_ = false;  // a clean grid and plain samples
    template <const SignalTiming& T>
    void find_run();
    void drop_block() {
        block_lines_ = 0;
        run_lines_ = 0;
    }
    // An acknowledge of the sample last read, of field f, at signal time t.
    void accept_acknowledge(uint64_t f, picos t) {
        if (f != last_delivered_field_) {
            last_delivered_field_ = f;
            ++fields_delivered_;
        }
        last_ack_field_ = f;
        last_ack_window_ = last_read_window_;
        seen_since_ack_ = 0;
        ack_pending_ = true;
        ack_time_ = t;
    }
    void note_seen();
    void fault(const char* kind, picos t);
    void update_awake(picos t);
    void wake(picos t);

    // Named states of the window fields (global line numbers otherwise).
    static constexpr int64_t NO_WINDOW = Signal::NO_WINDOW;  // no window begun, read or acknowledged
    // equivalent mutant: one more or less is still no window whose sample is worked out (those
    // are from 0 on), and a read's window is held against it only when it is a window
    static constexpr int64_t NO_SAMPLE = -2;     // computed_window_: no sample worked out yet
    // equivalent mutant: one more or less is still no window a read is in (those are from -1 on)
    static constexpr int64_t NO_PLAIN_ACK = -3;  // ack_window_: no acknowledge known to be plain (never a window read)

    // The run's fixed inputs: set by the constructor, read by all.
    uint16_t base_;
    Scene scene_;    // its place in time moves with the fields sampled (compute_window, read_reference)
    Signal signal_;  // what the camera gives; the fields below are its, kept at hand for the fast code
    picos signal_offset_;
    CardDefect defect_;
    const SignalTiming* timing_;
    bool sample_impaired_;  // noise or hum on the samples
    picos signal_start_;    // signal time of the camera's first field
    picos signal_end_;      // signal time of the signal's loss, or never
    picos vsync_;           // the vertical sync's length (a defect may change it)
    SignalStandard standard_;
    void (Card::*recompute_)(picos);  // the slow status read: the segment of the signal, or the reference
    template <const SignalTiming& T, Wait kind>
    bool grid_wait_for(picos& t, uint32_t& budget, picos limit);
    template <const SignalTiming& T>
    void sync_rounds_for(picos& t, picos busy, uint32_t& budget, picos limit);
    template <Wait kind>
    bool grid_wait_of(picos& t, uint32_t& budget, picos limit) {
        switch (standard_) {
        case SignalStandard::pal: return grid_wait_for<PAL_TIMING, kind>(t, budget, limit);
        case SignalStandard::p240: return grid_wait_for<P240_TIMING, kind>(t, budget, limit);
        default: return grid_wait_for<NTSC_TIMING, kind>(t, budget, limit);
        }
    }
    // The standard's line grid and the poll time, for the inline waits:
    // set by the constructor and set_poll_time, read by the waits.
    // equivalent mutant: before the machine sets the poll time only find_run reads it, and the
    // run it finds then is dropped by set_poll_time before any wait could use it
    picos poll_time_ = 0;
    picos line_, field_, hsync_, ready_offset_, ready_length_, ready_end_;
    picos next_window_;       // the next line's window from a line's start
    // equivalent mutant: set by set_poll_time before the first wait (and read by none before)
    picos poll_offset_ = 0;   // the poll time and the signal offset
    // equivalent mutant: as poll_offset_'s
    uint64_t poll_reciprocal_ = 0;
    // equivalent mutant: as poll_offset_'s
    uint64_t poll_reciprocal_up_ = 0;
    // floor(d / the poll time) for d within a line: one multiplication.
    uint64_t line_steps(picos d) const { return (uint64_t)(((unsigned __int128)d * poll_reciprocal_up_) >> 64); }
    // Whether the fast waits may answer: written by recompute, read by the
    // waits.  on_grid_: the status comes from the clean line grid (no
    // jitter, defect or gap); lean_: that, plain samples and a poll time
    // the inline waits divide by.
    bool on_grid_ = false;
    bool lean_ = false;

    // The line and the field of the last recompute, counted on from one to
    // the next instead of divided out anew: written by clean_signal and the
    // waits that move the card on, read by the waits.
    LinePlace place_{};

    // The kept segment: the status byte is constant until segment_end_
    // (0 in the exact mode: every read asks the signal).  Written by every
    // read that recomputes and by the waits, read by read_status and
    // quiet_until.
    picos segment_end_ = 0;
    uint8_t status_ = 0xFF;
    // The window in progress and whether a read saw it: written by the
    // reads and the waits, read by the protocol check.
    // The latest window begun.  equivalent mutant: the first read or
    // acknowledge sets it before anything reads it
    int64_t window_id_ = NO_WINDOW;
    // equivalent mutant: window_id_ starts as no window, and the first window a read finds clears it
    bool window_seen_ = false;
    // The sample held for a window, worked out at its first read: written
    // by sample_window, read_reference and next_window_wait, read by the
    // status and the acknowledge (the sample's field).
    int64_t computed_window_ = NO_SAMPLE;  // equivalent mutant: as NO_SAMPLE's
    uint64_t computed_window_field_;  // set with computed_window_, read only when that is a window's
    uint8_t window_sample_ = 0x3F;  // equivalent mutant: read only in a window, whose sample is worked out first
    // The raw samples of windows block_window_ on, block_lines_ of them
    // (at most SAMPLE_BLOCK, all of field block_field_), at the current
    // levels and sweep: written by compute_window (card_samples.cpp),
    // emptied by drop_block at a change of levels or sweep, read by
    // sample_window and next_window_wait.
    static constexpr int SAMPLE_BLOCK = 64;
    int block_size_ = SAMPLE_BLOCK;
    // equivalent mutant: read only against block_lines_, 0 until the first block sets both
    int64_t block_window_ = 0;
    uint64_t block_lines_ = 0;
    uint64_t block_field_;  // set with the first block, read only while a block is held
    uint8_t block_[SAMPLE_BLOCK];

    // The last status read and its window: written by every read, read by
    // the acknowledge.  equivalent mutant: an acknowledge before any read
    // is a mismatch with any first value whose ready bit is set
    uint8_t last_read_ = 0xFF;
    // Any other value that is no window's would do as well: every read writes it before an
    // acknowledge or a fault reads it.
    int64_t last_read_window_ = NO_WINDOW;

    // Registers: written by write(), read by the samples.
    uint8_t select_ = 0;
    uint8_t brightness_ = 128;
    uint8_t contrast_ = 192;
    // of the sample levels: (256 - contrast) / 64 and (brightness - 128) / 256
    double gain_ = (256.0 - 192) / 64.0;
    double brightness_term_ = 0.0;

    // Awake state: written by write(), wake and update_awake, read by the
    // sweep, the inline acknowledge's deadline and the sessions.
    bool awake_ = false;
    // equivalent mutant: one less would do as well, no gap comes near 2^64 ps
    picos session_worst_ = ~picos(0);  // the session's worst_ack_to_poll while awake, else never exceeded
    uint64_t sweep_base_field_ = 0;  // field number with sweep column 0
    // The field of the latest select write. Equivalent mutant: its first
    // value is never read, as only that write wakes the card and it sets
    // this at once (update_awake reads it only while awake).
    uint64_t last_select_field_ = 0;
    // The start of the field in which the card falls idle.
    // equivalent mutant: read only while awake, and the write that wakes the card sets it
    picos idle_time_ = 0;

    // Protocol check: written by the acknowledges (write, accept_acknowledge)
    // and the reads that see a window, read by the acknowledges.
    int64_t last_ack_window_ = NO_WINDOW;
    uint64_t last_ack_field_ = UINT64_MAX;
    // equivalent mutant: read only by an acknowledge after one in the same field, and each sets it to 0
    uint64_t seen_since_ack_ = 0;
    uint64_t last_delivered_field_ = UINT64_MAX;
    bool ack_pending_ = false;
    // equivalent mutant: read only while ack_pending_, and every acknowledge that sets that sets this
    picos ack_time_ = 0;
    // The inline acknowledge: written by next_window_wait and the
    // acknowledges, read by acknowledge() and window_end_wait.
    int64_t ack_window_ = NO_PLAIN_ACK;  // the window whose acknowledge is known to be plain; equivalent mutant: as NO_PLAIN_ACK's
    // And the signal time it must come before.  equivalent mutant: set with
    // ack_window_, and read only when a read's window is that
    picos ack_deadline_ = 0;
    // The machine time of the last such acknowledge.  equivalent mutant: no
    // wait begins at machine time 0 (power-on) or at the end of time
    picos acked_at_ = ~picos(0);

    // Written by the fast ways and the slow reads, read by the tests.
    FastAnswers answered_{};

    // Facts for the report: written by the protocol check and the wakes,
    // read by the report.
    std::vector<ProtocolFault> faults_;
    uint64_t fault_count_ = 0;
    uint64_t fields_delivered_ = 0;
    std::vector<CardSession> sessions_;

    // Levels worked out before at memo_gain_ and memo_brightness_: the
    // level of the scene value whose bits are memo_value_[i] is
    // memo_level_[i] (a value's slot is a hash of its bits).  Written and
    // read by compute_window alone.
    static constexpr int MEMO_BITS = 10;
    static constexpr size_t MEMO_SLOTS = 1024;
    static_assert(MEMO_SLOTS == size_t{1} << MEMO_BITS, "a slot for each hash");
    // equivalent mutant: no gain is 0 or negative, so the first block always fills the memo
    double memo_gain_ = -1, memo_brightness_ = 0;
    uint32_t memo_value_[MEMO_SLOTS];
    uint8_t memo_level_[MEMO_SLOTS];
};

}  // namespace sim

#include "sim/card_waits.h"  // the inline waits
