// The card's bulk waits: a whole wait on the ready or the sync bit of the
// clean grid at once (grid_wait_for), the rounds of the vertical sync's
// wait over a field's line syncs (sync_rounds_for, with the floor sum that
// counts the windows their reads fall in); and, in the LUMI_VERIFY_FAST
// build, the check of every fast answer against the reference.
#include <algorithm>
#ifdef LUMI_VERIFY_FAST
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#endif

#include "sim/card.h"

namespace sim {

namespace {

// The sum of floor((a i + b) / m) over i = 0 .. n - 1 (the usual reduction
// by Euclid's steps; nothing overflows for the spans of a field).
uint64_t floor_sum(uint64_t n, uint64_t m, uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    for (;;) {
        if (a >= m) {
            sum += n * (n - 1) / 2 * (a / m);
            a %= m;
        }
        if (b >= m) {
            sum += n * (b / m);
            b %= m;
        }
        const uint64_t top = a * n + b;
        if (top < m) return sum;
        n = top / m;
        b = top % m;
        std::swap(m, a);
    }
}

}  // namespace

template <const SignalTiming& T, Card::Wait kind>
[[gnu::noinline]] bool Card::grid_wait_for(picos& t, uint32_t& budget, picos limit) {
    if (!on_grid_) return false;
    const picos port = poll_time_;
    const picos first = t + port + signal_offset_;  // signal time of the first read
    // Its line and field: mostly the ones of the last recompute or the next ones.
    LinePlace place = place_;
    move_place<T>(place, first);
    picos line_start = place.line_start, field_start = place.field_start;
    int64_t line_index = place.line;
    const picos in_line = first - line_start;
    // From `from` reads match, until `end`.
    picos from, end;
    switch (kind) {  // a constant
    case Wait::ready_low:  // the window of line line_index
        if (in_line >= ready_end(T)) {
            line_start += T.line;
            ++line_index;
            from = line_start + T.ready_offset;
        } else {
            from = std::max(first, line_start + T.ready_offset);  // from the window's start, or at once
        }
        // An end one sooner would change nothing: it only refuses a match on the window's last
        // picosecond, which the reads one by one then find.
        end = line_start + ready_end(T);
        break;
    case Wait::ready_high:
        if (in_window(T, in_line)) {
            // In a window: the first read notes it unless it was seen.
            if (line_index != window_id_ || !window_seen_) return false;
            from = line_start + ready_end(T);
        } else {
            from = first;
        }
        // Ready until the next window at the earliest.  The bound never
        // binds: a first read past the window matches itself, and one in a
        // window already seen follows a read in the same window, so the
        // poll time is shorter than a window and the match comes within a
        // poll time of the window's end.
        end = from + (T.line - T.ready_length);
        break;
    case Wait::sync_low:
        from = in_line < T.hsync || first - field_start < vsync_ ? first
                                                                 : std::min(line_start + T.line, field_start + T.field);
        end = from + T.hsync;  // every sync pulse is at least a line sync long
        break;
    default:
        return false;
    }
    if (from >= signal_end_) return false;
    // An end one sooner would change nothing: it only refuses a match on its last picosecond, which
    // the reads one by one then find.
    end = std::min(end, signal_end_);
    // The reads before `from` (never before `first`): ceil((from - first) / port) of them.
    const uint64_t before = steps_in(from - first + port - 1, port, poll_reciprocal_);
    const picos at = first + before * port;
    if (before >= budget || at >= end || at - signal_offset_ >= limit) return false;
    if (before > 0 && ack_pending_) note_poll_after_ack(first);
    budget -= (uint32_t)before;
    t = at - signal_offset_;
    // The read that matches.
    if (ack_pending_) note_poll_after_ack(at);
    if (at >= segment_end_) {
        if (kind == Wait::ready_low) {
            // In the window of line line_index: what clean_signal gives there.
            if (at - field_start >= T.field) field_start += T.field;
            place_.line_start = line_start;
            place_.line = line_index;
            place_.field_start = field_start;
            note_plain_line();
            if (line_index != window_id_) {
                window_id_ = line_index;
                window_seen_ = false;
            }
            if (computed_window_ != line_index) sample_window<T>(line_index, window_start(T, line_index));
            status_ = window_sample_;  // ready and sync low
            segment_end_ = std::min(line_start + ready_end(T), signal_end_);
        } else {
            clean_signal<T>(at);
            segment_end_ = std::min(segment_end_, signal_end_);
        }
    }
    if (!(status_ & 0x80) && !window_seen_) note_seen();
    last_read_ = status_;
    last_read_window_ = window_id_;
    ++answered_.grid;
    return true;
}

template <const SignalTiming& T>
void Card::sync_rounds_for(picos& t, picos busy, uint32_t& budget, picos limit) {
    if (!on_grid_ || ack_pending_) return;
    const picos port = poll_time_;
    picos s = t + signal_offset_;  // the last read's signal time
    // The line and the field of s: mostly the ones of the last recompute or
    // the next ones.
    LinePlace place = place_;
    move_place<T>(place, s);
    picos line_start = place.line_start, field_start = place.field_start;
    const picos signal_limit = std::min(limit + signal_offset_, signal_end_);
    uint64_t rounds = 0;
    uint32_t left = budget;
    // The rounds whose reads all fall in lines wholly within the field and
    // before the limit, a few steps each. A round's reads, relative to the
    // next line's start, depend only on where in its line the round began
    // (phase), and the next round's phase is the matching read's (psi,
    // less than a poll time after the line's start) plus the busy wait and
    // a read: psi moves on by the same amount every round, modulo the poll
    // time. The reads before each match telescope into one sum. A matching
    // read that falls in the line's sample window sees that window.
    const picos after = busy + port;  // from the matching read to the next round's start
    const picos phase0 = s - line_start;
    const picos end = std::min(field_start + T.field, signal_limit);
    uint64_t seen = 0;            // windows the matching reads saw
    bool last_in_window = false;  // and the last round's among them
    if (T.line > after + port && s - field_start >= vsync_ && end > line_start + 2 * T.line) {
        const uint64_t most = (end - line_start) / T.line - 1;  // rounds whose check ends a line before `end`
        const picos shift = (port - (T.line - after - port) % port) % port;
        // equivalent mutant: a bound with a read a round to spare (a round reads at most
        // (T.line + port) / port + 1 times): one more or less, or `<=`, still leaves each round its
        // budget, and a tighter bound only leaves the rounds to the loop below
        const bool budget_lasts = most * ((T.line + port) / port + 2) < left;
        if (budget_lasts && phase0 + port - T.hsync < T.line - T.hsync) {
            const picos r = (T.line - phase0 - port) % port;
            picos psi = r == 0 ? 0 : port - r, phase = phase0;
            uint64_t n = 0;
            picos last_psi = 0;
            if (port <= ready_end(T) && after >= T.hsync && after + 2 * port <= T.line) {
                // Every psi makes a round like the others: all `most` of
                // them, the windows seen counted as the psi at or past the
                // window's start.
                n = most;
                last_psi = (psi + (n - 1) * shift) % port;
                if (T.ready_offset < port) {
                    seen = floor_sum(n, port, shift, psi + port - T.ready_offset) - floor_sum(n, port, shift, psi);
                }
                last_in_window = last_psi >= T.ready_offset;
                phase = last_psi + after;
            }
            while (n < most && phase + port - T.hsync < T.line - T.hsync && psi < ready_end(T) &&
                   psi + after - T.hsync < T.line - T.hsync) {
                last_in_window = psi >= T.ready_offset;
                seen += last_in_window;
                last_psi = psi;
                phase = psi + after;
                ++n;
                psi += shift;
                if (psi >= port) psi -= port;
            }
            if (n > 0) {
                const uint64_t before = (n * (T.line - port) + last_psi - phase0 - (n - 1) * after) / port;
                left -= (uint32_t)(before + n);
                line_start += n * T.line;
                s = line_start + phase;
                rounds = n;
            }
        }
    }
    for (;;) {
        // The wait: from a read in the sync-high part of a line (not in the
        // vertical sync) to the first read in the next line's sync.
        const picos first = s + port;
        const picos in_line = first - line_start;
        if (in_line < T.hsync || in_line >= T.line || first - field_start < vsync_) break;
        const picos next_line = line_start + T.line;
        // (A round into the next field stops below: its check read falls in
        // that field's vertical sync.)
        // the reads of sync 1 before the line's sync
        const uint64_t before = steps_in(next_line - first - 1, port, poll_reciprocal_) + 1;
        const picos at = first + before * port;
        if (at - next_line >= T.ready_offset) break;  // in the window
        // The busy wait and the read after it, in the same line's sync-high
        // part (a short pulse) and before the limit.
        const picos check = at + busy + port;
        const picos check_in_line = check - next_line;
        if (check_in_line < T.hsync || check_in_line >= T.line || check >= signal_limit) break;
        const picos check_field = check - field_start >= T.field ? field_start + T.field : field_start;
        if (check - check_field < vsync_) break;
        if (before + 1 >= left) break;  // the budget must outlast the round
        left -= (uint32_t)(before + 1);
        s = check;
        line_start = next_line;
        field_start = check_field;
        ++rounds;
        // equivalent mutant: this round's last read is past its line's window, which no later read
        // is in again, and the next window's first read clears whether it was seen
        last_in_window = false;
    }
    // equivalent mutant: with no round the rest leaves the card as it was
    // (the last read worked out again, the budget and the time as they were)
    if (rounds == 0) return;
    ++answered_.rounds;
    budget = left;
    t = s - signal_offset_;
    // The last read: the line's sync-high part, no effect of its own; the
    // window of its line seen when the round's matching read fell in it.
    clean_signal<T>(s);
    segment_end_ = std::min(segment_end_, signal_end_);
    seen_since_ack_ += seen;
    if (last_in_window) {
        window_seen_ = true;
        if (computed_window_ != window_id_) sample_window<T>(window_id_, window_start(T, window_id_));
    }
    last_read_ = status_;
    last_read_window_ = window_id_;
}

template void Card::sync_rounds_for<NTSC_TIMING>(picos&, picos, uint32_t&, picos);
template void Card::sync_rounds_for<PAL_TIMING>(picos&, picos, uint32_t&, picos);
template void Card::sync_rounds_for<P240_TIMING>(picos&, picos, uint32_t&, picos);

template bool Card::grid_wait_for<NTSC_TIMING, Card::Wait::ready_low>(picos&, uint32_t&, picos);
template bool Card::grid_wait_for<NTSC_TIMING, Card::Wait::ready_high>(picos&, uint32_t&, picos);
template bool Card::grid_wait_for<NTSC_TIMING, Card::Wait::sync_low>(picos&, uint32_t&, picos);
template bool Card::grid_wait_for<PAL_TIMING, Card::Wait::ready_low>(picos&, uint32_t&, picos);
template bool Card::grid_wait_for<PAL_TIMING, Card::Wait::ready_high>(picos&, uint32_t&, picos);
template bool Card::grid_wait_for<PAL_TIMING, Card::Wait::sync_low>(picos&, uint32_t&, picos);
template bool Card::grid_wait_for<P240_TIMING, Card::Wait::ready_low>(picos&, uint32_t&, picos);
template bool Card::grid_wait_for<P240_TIMING, Card::Wait::ready_high>(picos&, uint32_t&, picos);
template bool Card::grid_wait_for<P240_TIMING, Card::Wait::sync_low>(picos&, uint32_t&, picos);

#ifdef LUMI_VERIFY_FAST
// The shadow check: every fast answer against the reference, the card as
// it was before the answer, switched to reading its signal one poll at a
// time.  A difference ends the run at once, naming the entry point, the
// time and the fields that differ.

namespace {

[[noreturn]] void stop(const char* entry, picos t, const std::string& what) {
    std::fprintf(stderr, "lumisim: the card's %s differs from the reference at machine time %llu ps (%.9f s): %s\n",
                 entry, (unsigned long long)t, (double)t * 1e-12, what.c_str());
    std::fflush(stderr);
    std::abort();
}

thread_local std::optional<Card> shadow;

}  // namespace

// The fields a fast answer must leave as the reads one by one would: what
// the next read, acknowledge or report sees.
struct CardFields {
    static std::string differ(const Card& a, const Card& b) {
        std::string out;
        auto field = [&](const char* name, unsigned long long x, unsigned long long y) {
            if (x == y) return;
            char text[160];
            std::snprintf(text, sizeof text, "%s%s %llu, not %llu", out.empty() ? "" : "; ", name, x, y);
            out += text;
        };
        field("last read", a.last_read_, b.last_read_);
        field("last read's window", (unsigned long long)a.last_read_window_, (unsigned long long)b.last_read_window_);
        field("window", (unsigned long long)a.window_id_, (unsigned long long)b.window_id_);
        if (a.window_id_ != Card::NO_WINDOW) field("window seen", a.window_seen_, b.window_seen_);
        field("windows seen since the acknowledge", a.seen_since_ack_, b.seen_since_ack_);
        field("acknowledge pending", a.ack_pending_, b.ack_pending_);
        field("acknowledge time", a.ack_time_, b.ack_time_);
        field("session's worst poll", a.session_worst_, b.session_worst_);
        field("sessions", a.sessions_.size(), b.sessions_.size());
        if (!a.sessions_.empty() && a.sessions_.size() == b.sessions_.size())
            field("session's recorded worst poll", a.sessions_.back().worst_ack_to_poll, b.sessions_.back().worst_ack_to_poll);
        field("faults", a.fault_count_, b.fault_count_);
        field("fields delivered", a.fields_delivered_, b.fields_delivered_);
        field("last acknowledged window", (unsigned long long)a.last_ack_window_, (unsigned long long)b.last_ack_window_);
        field("last acknowledged field", a.last_ack_field_, b.last_ack_field_);
        field("last delivered field", a.last_delivered_field_, b.last_delivered_field_);
        field("awake", a.awake_, b.awake_);
        // The sample held for the window in progress, when the reference
        // holds it.
        if (b.computed_window_ == b.window_id_ && b.window_id_ != Card::NO_WINDOW) {
            field("window of the sample held", (unsigned long long)a.computed_window_, (unsigned long long)b.computed_window_);
            if (a.computed_window_ == b.computed_window_) {
                field("sample held", a.window_sample_, b.window_sample_);
                field("field of the sample held", a.computed_window_field_, b.computed_window_field_);
            }
        }
        return out;
    }
};

Card& Card::shadow_of() const {
    if (shadow) {
        *shadow = *this;
    } else {
        shadow.emplace(*this);
    }
    shadow->work_ahead(false);
    return *shadow;
}

void Card::check_wait(const char* entry, const Card& before_const, Wait kind, picos t0, uint32_t budget0,
                      picos limit, bool done, picos t, uint32_t budget) const {
    Card& reference = const_cast<Card&>(before_const);
    if (!done) {
        std::string d = CardFields::differ(*this, reference);
        if (t != t0) d += "; the time moved";
        if (budget != budget0) d += "; the budget moved";
        if (!d.empty()) stop(entry, t0, "it declined, but changed " + d);
        return;
    }
    const uint8_t mask = kind == Wait::sync_low ? 0x40 : 0x80;
    const uint8_t value = kind == Wait::ready_high ? 0x80 : 0;
    picos rt = t0;
    uint32_t rb = budget0;
    uint8_t status = 0;
    for (;;) {
        rt += poll_time_;
        status = reference.read_status(rt);
        if ((status & mask) == value) break;
        if (--rb == 0) stop(entry, t0, "it matched, but the reads one by one use the whole budget");
        if (rt > t) break;
    }
    std::string d = CardFields::differ(*this, reference);
    char text[200];
    if (rt != t) {
        std::snprintf(text, sizeof text, "%smatch at %llu ps, not %llu", d.empty() ? "" : "; ", (unsigned long long)t,
                      (unsigned long long)rt);
        d += text;
    }
    if (rb != budget) {
        std::snprintf(text, sizeof text, "%sbudget %u, not %u", d.empty() ? "" : "; ", budget, rb);
        d += text;
    }
    if (t >= limit) d += std::string(d.empty() ? "" : "; ") + "the match at or past the limit";
    if (!d.empty()) stop(entry, t0, d);
}

void Card::check_acknowledge(const Card& before_const, uint8_t value, picos t) const {
    Card& reference = const_cast<Card&>(before_const);
    reference.write(0, value, t);
    const std::string d = CardFields::differ(*this, reference);
    if (!d.empty()) stop("acknowledge", t, d);
}

void Card::check_sync_rounds(const Card& before_const, picos t0, picos busy, uint32_t budget0, picos limit, picos t,
                             uint32_t budget) const {
    Card& reference = const_cast<Card&>(before_const);
    picos rt = t0;
    uint32_t rb = budget0;
    // The rounds one by one: a wait for the sync to read 0, the busy wait,
    // a read that finds it at 1 (a line's short pulse).
    while (rt < t) {
        for (;;) {
            rt += poll_time_;
            if (!(reference.read_status(rt) & 0x40)) break;
            if (--rb == 0) stop("sync_rounds", t0, "the reads one by one use the whole budget");
        }
        rt += busy + poll_time_;
        if (!(reference.read_status(rt) & 0x40)) stop("sync_rounds", t0, "a round the reads one by one end on a long pulse");
        if (--rb == 0) stop("sync_rounds", t0, "the reads one by one use the whole budget");
    }
    std::string d = CardFields::differ(*this, reference);
    char text[200];
    if (rt != t) {
        std::snprintf(text, sizeof text, "%srounds end at %llu ps, not %llu", d.empty() ? "" : "; ",
                      (unsigned long long)t, (unsigned long long)rt);
        d += text;
    }
    if (rb != budget) {
        std::snprintf(text, sizeof text, "%sbudget %u, not %u", d.empty() ? "" : "; ", budget, rb);
        d += text;
    }
    if (t != t0 && t >= limit) d += std::string(d.empty() ? "" : "; ") + "the last read at or past the limit";
    if (!d.empty()) stop("sync_rounds", t0, d);
}

void Card::check_read(picos t) const {
    // t: signal time.  The status the segment kept, against the signal.
    const Signal::Reading r = signal_.at(t);
    const uint8_t expected = Signal::compose(r, window_sample_);
    std::string d;
    if (r.window != window_id_) d = "the window";
    if ((status_ & 0xC0) != (expected & 0xC0)) d += d.empty() ? "the ready or sync bit" : ", the ready or sync bit";
    if (r.ready_low && computed_window_ != r.window) d += d.empty() ? "no sample held" : ", no sample held";
    if (!d.empty() || status_ != expected) {
        char text[120];
        std::snprintf(text, sizeof text, "status %02X, not %02X (%s)", status_, expected, d.empty() ? "the sample" : d.c_str());
        stop("status read", t - signal_offset_, text);
    }
}

void Card::check_sample(const char* entry) const {
    Scene scene = scene_;
    const uint8_t expected =
        signal_.sample(computed_window_, {gain_, brightness_term_}, sweep_base_field_, scene);
    const uint64_t field = window_place(*timing_, window_start(*timing_, computed_window_)).field;
    if (window_sample_ != expected || computed_window_field_ != field) {
        char text[160];
        std::snprintf(text, sizeof text, "window %lld: sample %u, not %u; field %llu, not %llu",
                      (long long)computed_window_, window_sample_, expected, (unsigned long long)computed_window_field_,
                      (unsigned long long)field);
        stop(entry, 0, text);
    }
}

void Card::check_quiet(picos from, picos port, uint64_t reads, uint8_t status) const {
    if (ack_pending_ || (!(status & 0x80) && !window_seen_)) stop("quiet time", from, "the next read has an effect");
    for (uint64_t k = 1; k <= reads; ++k) {
        const picos t = from + k * port;
        const Signal::Reading r = signal_.at(t + signal_offset_);
        if (Signal::compose(r, window_sample_) != status || r.window != window_id_) {
            char text[120];
            std::snprintf(text, sizeof text, "read %llu of %llu, at %llu ps, finds %02X, not %02X",
                          (unsigned long long)k, (unsigned long long)reads, (unsigned long long)t,
                          Signal::compose(r, window_sample_), status);
            stop("quiet time", from, text);
        }
    }
}
#endif

}  // namespace sim
