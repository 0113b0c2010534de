// The card's inline waits: the per-sample path of a capture, inlined into
// the machine's port_wait and the driver's loop.  Included by card.h.
//
// Each fast entry point answers a run of status reads (or an acknowledge)
// at once.  What it leaves must be exactly what reading one poll at a time
// would leave: the status of the matching read (last_read_), the time of
// that read, the budget left (one used by each read that does not match),
// the reads made, the windows seen (window_id_, window_seen_,
// seen_since_ack_), the acknowledge's bookkeeping (ack_pending_,
// ack_time_, last_ack_window_, last_ack_field_, last_delivered_field_,
// fields_delivered_), the faults, and the session's worst poll after an
// acknowledge (session_worst_, the session's worst_ack_to_poll).  An entry
// point that declines (false) changes none of it.  The LUMI_VERIFY_FAST
// build checks every answer so (card_waits.cpp).
//
// entry point            what must hold on entry                      what it answers
// ---------------------  -------------------------------------------  ----------------------------------------
// read_status (card.h)   status_ and window_id_ hold for every read   a read before segment_end_, from the
//                        before segment_end_                          status kept
// quiet_until (card.h)   no acknowledge pending; a window read is     the reads before segment_end_: status_,
//                        already seen                                 no effect (the machine's bulk polls)
// next_window_wait       lean_; no acknowledge pending; place_ is the the wait for ready low into that line's
//                        line last read, the read past its window;    window: the match within a poll time of
//                        the next line in the block's plain run       the window's start, its sample from the
//                        (run_first_, run_lines_), its window not     block; ack_window_ and ack_deadline_ set
//                        read yet (computed_window_)                  for the inline acknowledge
// window_end_wait        lean_; place_.line_start == plain_line_ (the the wait for ready high to the window's
//                        line of the window last found, plain); a     end, in the same line
//                        first read in the window only if it was seen
// window_end_after_ack   t == acked_at_: nothing reached the card     as window_end_wait, the poll after the
//                        since the inline acknowledge                 acknowledge noted
// acknowledge            ack_window_ is the window last read (set by  the acknowledge write() would accept
//                        next_window_wait, not skipping a sample of   with no fault; else it goes to write()
//                        its field) and the write comes before
//                        ack_deadline_ (the window's end, the idle
//                        field's start)
// grid_wait              on_grid_ (a clean signal, no defect);        ready low, ready high or sync low, the
// (card_waits.cpp)       place_ of the last recompute                 match before the signal ends and within
//                                                                     the span the status cannot change
// sync_rounds            on_grid_; no acknowledge pending; the last   whole rounds of the long-pulse wait that
// (card_waits.cpp)       read in a line's sync-high part              end on sync 1 (a line's short pulse),
//                                                                     each leaving budget, before the limit
//
// The block fill, the memo and the prefetch are in card_samples.cpp; the
// status of the clean grid (clean_signal) and the sample of a window
// (sample_window), shared by the reads and the bulk waits, are at the end
// of this file.
#pragma once

#include "sim/card.h"

namespace sim {

// ready_low from past the window of the line last read to the next line's
// window, one of the block's run of plain lines.
[[gnu::always_inline]] inline bool Card::next_window_wait_fast(picos& t, uint32_t& budget, picos limit) {
    // Refusing more often (even always) changes nothing: the reads one by one give the same.
    if (ack_pending_ | !lean_) return false;
    const picos port = poll_time_;
    const picos first = t + poll_offset_;
    const picos line_start = place_.line_start;
    // From past the line's window (to its end), and the next line one
    // of the block's plain run, its window not read yet.
    if (first - line_start - ready_end_ >= line_ - ready_end_) return false;
    const int64_t line = place_.line + 1;
    if ((uint64_t)(line - run_first_) >= run_lines_ || computed_window_ == line) return false;
    const picos from = line_start + next_window_;
    const picos window_end = from + ready_length_;
    // The read that matches falls within the poll time from the
    // window's start, and so in the window (the run has a poll time no
    // longer than a window).
    const uint64_t before = line_steps(from - first - 1) + 1;
    const picos at = first + before * port;
    if (before >= budget || at - signal_offset_ >= limit || at < segment_end_) return false;
    budget -= (uint32_t)before;
    t = at - signal_offset_;
    place_.line_start = line_start + line_;
    place_.line = line;
    // equivalent mutant: any other value only turns off window_end_wait's fast way for this line
    // (the reads one by one then give the same)
    plain_line_ = line_start + line_;
    window_id_ = line;
    window_seen_ = true;
    ++seen_since_ack_;
    computed_window_ = line;
    computed_window_field_ = block_field_;
    const uint8_t sample = block_[line - block_window_];  // ready and sync low
    window_sample_ = sample;
    status_ = sample;
    last_read_ = sample;
    segment_end_ = window_end;
    last_read_window_ = line;
    // An acknowledge of this sample before the window ends (and before
    // the card falls idle) is a plain one, unless it skips a sample of
    // the field.
    ack_window_ = block_field_ != last_ack_field_ || line == last_ack_window_ + 1 ? line : NO_PLAIN_ACK;
    ack_deadline_ = awake_ ? std::min(window_end, idle_time_) : window_end;
    ++answered_.next_window;
    return true;
}

// ready_high from within the window just read, or past it, to its end in
// a plain line (note_plain_line).
[[gnu::always_inline]] inline bool Card::window_end_wait_fast(picos& t, uint32_t& budget, picos limit) {
    if (t == acked_at_) return window_end_after_ack(t, budget, limit);
    if (!lean_ || place_.line_start != plain_line_) return false;
    const picos port = poll_time_;
    const picos first = t + poll_offset_;
    const picos line_start = place_.line_start;
    uint64_t before = 0;
    if (in_window(first - line_start, ready_offset_, ready_length_)) {
        if (place_.line != window_id_ || !window_seen_) return false;
        before = line_steps(line_start + ready_end_ - first - 1) + 1;
    }
    // The read that matches: past the window, in the same line.
    const picos at = first + before * port;
    const picos at_in_line = at - line_start;
    if (at_in_line - ready_end_ >= line_ - ready_end_ || before >= budget || at - signal_offset_ >= limit ||
        at < segment_end_)
        return false;
    if (ack_pending_) note_poll_after_ack(first);
    budget -= (uint32_t)before;
    t = at - signal_offset_;
    // Clearing window_seen_ for the same window too would change nothing: the read that matches is
    // past that window and no later read is in it again (the next window clears it anyway).
    if (window_id_ != place_.line) {
        window_id_ = place_.line;
        window_seen_ = false;
    }
    read_past_window(line_start, at_in_line);
    last_read_window_ = window_id_;
    ++answered_.window_end;
    return true;
}

// A read at at_in_line into the line that starts at line_start, past its
// window: ready; the sync still low in the line's pulse, then high to the
// line's end. Selected without branches: where the read falls in the pulse
// goes either way from line to line.
[[gnu::always_inline]] inline void Card::read_past_window(picos line_start, picos at_in_line) {
    const unsigned in_pulse = at_in_line < hsync_;
    const picos pulse = 0 - (picos)in_pulse;
    const uint8_t status = (uint8_t)(0xFF - (in_pulse << 6));
    status_ = status;
    last_read_ = status;
    segment_end_ = ((line_start + hsync_) & pulse) | ((line_start + line_) & ~pulse);
}

// window_end_wait right after a plain acknowledge (at machine time t):
// nothing has reached the card since, and the acknowledge was of the
// sample the last read found in the window of a plain line, which is
// place_.line_start's (window_seen_, the status the sample until the
// window ends, last_read_window_ that window); the first read is within
// that window or past it.
[[gnu::always_inline]] inline bool Card::window_end_after_ack(picos& t, uint32_t& budget, picos limit) {
    const picos port = poll_time_;
    const picos first = t + poll_offset_;
    const picos line_start = place_.line_start;
    const picos window_end = line_start + ready_end_;
    const uint64_t before = first < window_end ? line_steps(window_end - first - 1) + 1 : 0;
    const picos at = first + before * port;
    const picos at_in_line = at - line_start;
    if (at_in_line - ready_end_ >= line_ - ready_end_ || before >= budget || at - signal_offset_ >= limit)
        return false;
    note_poll_after_ack(first);
    budget -= (uint32_t)before;
    t = at - signal_offset_;
    read_past_window(line_start, at_in_line);
    ++answered_.after_ack;
    return true;
}

// The acknowledge at machine time t, inline in its usual case: the byte
// read in the window of the field's next sample, in time. Whether it is
// that case was settled when next_window_wait read the window
// (ack_window_): nothing its checks look at changes but by a read of
// another window, a register write or an acknowledge.
[[gnu::always_inline]] inline void Card::acknowledge_fast(uint8_t value, picos t) {
    const picos s = t + signal_offset_;
    if (last_read_window_ == ack_window_ && value == last_read_ && s < ack_deadline_) {
        ack_window_ = NO_PLAIN_ACK;  // equivalent mutant: as NO_PLAIN_ACK's
        acked_at_ = t;
        accept_acknowledge(computed_window_field_, s);
        ++answered_.inline_ack;
        return;
    }
    write(0, value, t);
}

// The sample of window `window`, from the block of the field's samples when
// it holds it.
template <const SignalTiming& T>
inline __attribute__((always_inline)) void Card::sample_window(int64_t window, picos window_start) {
    const uint64_t k = (uint64_t)(window - block_window_);
    if (k >= block_lines_) {
        compute_window<T>(window, window_start);
    } else {
        computed_window_ = window;
        computed_window_field_ = block_field_;
        window_sample_ = block_[k];
        if (sample_impaired_) window_sample_ = signal_.impaired(window_sample_, window, window_start);
    }
#ifdef LUMI_VERIFY_FAST
    check_sample("the sample block");
#endif
}

template <const SignalTiming& T>
inline __attribute__((always_inline)) void Card::clean_signal(picos t) {
    move_place<T>(place_, t);
    const picos line_start = place_.line_start;
    const picos in_line = t - line_start;
    bool sync_low = true, ready_low = false;
    int64_t window = place_.line;  // window k begins ready_offset into line k
    picos end;
    if (in_line < T.ready_offset) {
        end = line_start + T.ready_offset;
        --window;
    } else if (in_window(T, in_line)) {
        end = line_start + ready_end(T);
        ready_low = defect_ != CardDefect::ready_stuck;
    } else if (in_line < T.hsync) {
        end = line_start + T.hsync;
    } else {
        // Past the line's sync pulse: low still in the vertical sync, and
        // low again from the next field's start.
        end = line_start + T.line;
        const picos in_field = t - place_.field_start;
        if (in_field < vsync_) {
            end = std::min(end, place_.field_start + vsync_);
        } else {
            sync_low = false;
            end = std::min(end, place_.field_start + T.field);
        }
    }

    if (window != window_id_) {
        window_id_ = window;
        window_seen_ = false;
    }
    if (ready_low && computed_window_ != window) sample_window<T>(window, line_start + T.ready_offset);
    status_ = (uint8_t)((ready_low ? 0 : 0x80) | (sync_low ? 0 : 0x40) | (ready_low ? window_sample_ : 0x3F));
    segment_end_ = end;
}

}  // namespace sim
