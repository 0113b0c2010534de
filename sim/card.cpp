#include "sim/card.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr picos NEVER = UINT64_MAX;
constexpr size_t FAULTS_KEPT = 100;

uint64_t field_of(picos t) { return t / CardTiming::FIELD; }

}  // namespace

Card::Card(uint16_t base, Scene scene, int64_t signal_loss_after_fields, picos signal_offset, CardDefect defect)
    : base_(base), scene_(std::move(scene)), signal_loss_after_(signal_loss_after_fields),
      signal_offset_(signal_offset), defect_(defect) {}

uint8_t Card::raw_sample(int frame_x, int frame_y) const {
    double v = 0.0;  // blanking is black
    if (frame_x >= 0 && frame_x < Scene::WIDTH && frame_y >= 0 && frame_y < Scene::HEIGHT) v = scene_.at(frame_x, frame_y);
    double gain = (256.0 - contrast_) / 64.0;
    double level = 0.5 + gain * (v - 0.5) + (brightness_ - 128.0) / 256.0;
    long raw = std::lround(63.0 * (1.0 - level));
    return (uint8_t)std::clamp(raw, 0L, 63L);
}

int64_t Card::sweep_column(picos t) const {
    return (int64_t)field_of(t) - (int64_t)sweep_base_field_;
}

void Card::recompute(picos t) {
    using T = CardTiming;
    if (signal_loss_after_ >= 0 && t >= (picos)signal_loss_after_ * T::FIELD) {
        status_ = 0xFF;
        segment_end_ = NEVER;
        window_id_ = -1;
        return;
    }
    picos line_start = t / T::LINE * T::LINE;
    picos in_line = t - line_start;
    picos field_start = field_of(t) * T::FIELD;
    picos in_field = t - field_start;

    picos vsync = defect_ == CardDefect::short_pulses_only ? T::HSYNC
                  : defect_ == CardDefect::sync_stuck_low  ? 20 * T::LINE
                                                           : T::VSYNC;
    bool sync_low = in_field < vsync || in_line < T::HSYNC;
    picos end = field_start + T::FIELD;
    if (in_field < vsync) end = std::min(end, field_start + vsync);
    end = std::min(end, in_line < T::HSYNC ? line_start + T::HSYNC : line_start + T::LINE);

    // The ready window of the line grid.
    int64_t window = t >= T::READY_OFFSET ? (int64_t)((t - T::READY_OFFSET) / T::LINE) : -1;
    picos window_start = window >= 0 ? (picos)window * T::LINE + T::READY_OFFSET : 0;
    bool ready_low = window >= 0 && t - window_start < T::READY_LENGTH && defect_ != CardDefect::ready_stuck;
    end = std::min(end, ready_low ? window_start + T::READY_LENGTH
                                  : (picos)(window + 1) * T::LINE + T::READY_OFFSET);
    if (signal_loss_after_ >= 0) end = std::min(end, (picos)signal_loss_after_ * T::FIELD);

    if (window != window_id_) {
        window_id_ = window;
        window_seen_ = false;
    }
    if (ready_low && computed_window_ != window) {
        computed_window_ = window;
        // Which field line this window presents, and where it lies in the frame.
        uint64_t f = field_of(window_start);
        picos p = window_start - f * T::FIELD;
        int parity = (int)(f & 1);
        int64_t line = parity == 0 ? (int64_t)(p / T::LINE)
                                   : (p < T::LINE / 2 ? -1 : (int64_t)((p - T::LINE / 2) / T::LINE));
        int frame_y = (int)(2 * (line - T::FIRST_PICTURE_LINE) + parity);
        // The sweep runs over the 640 picture columns cyclically.
        int64_t column = ((int64_t)f - (int64_t)sweep_base_field_ - T::SWEEP_OFFSET) % Scene::WIDTH;
        int frame_x = (int)(column < 0 ? column + Scene::WIDTH : column);
        // The scene as it stands at the start of the field (machine time).
        picos field_start_signal = f * T::FIELD;
        scene_.show(field_start_signal > signal_offset_ ? field_start_signal - signal_offset_ : 0);
        window_sample_ = raw_sample(frame_x, frame_y);
    }
    status_ = (uint8_t)((ready_low ? 0 : 0x80) | (sync_low ? 0 : 0x40) | (ready_low ? window_sample_ : 0x3F));
    segment_end_ = end;
}

void Card::note_poll_after_ack(picos t) {
    ack_pending_ = false;
    if (awake_ && !sessions_.empty()) {
        picos gap = t - ack_time_;
        if (gap > sessions_.back().worst_ack_to_poll) sessions_.back().worst_ack_to_poll = gap;
    }
}

void Card::note_seen() {
    window_seen_ = true;
    ++seen_since_ack_;
}

void Card::fault(const char* kind, picos t) {
    ++fault_count_;
    if (faults_.size() >= FAULTS_KEPT) return;
    using T = CardTiming;
    picos window_start = last_read_window_ >= 0 ? (picos)last_read_window_ * T::LINE + T::READY_OFFSET : 0;
    uint64_t f = field_of(window_start);
    int line = (int)((window_start - f * T::FIELD) / T::LINE);
    faults_.push_back({kind, f, line, t});
}

void Card::update_awake(picos t) {
    if (!awake_) return;
    uint64_t f = field_of(t);
    if (f > last_select_field_ + CardTiming::IDLE_FIELDS) {
        awake_ = false;
        CardSession& s = sessions_.back();
        uint64_t idle_field = last_select_field_ + CardTiming::IDLE_FIELDS;
        s.fields = idle_field >= sweep_base_field_ ? idle_field - sweep_base_field_ + 1 : 0;
        s.last_sweep_column = (int64_t)idle_field - (int64_t)sweep_base_field_;
    }
}

void Card::wake(picos t) {
    awake_ = true;
    sweep_base_field_ = field_of(t) + 1;
    CardSession s;
    s.wake_field = sweep_base_field_;
    s.wake_parity = (sweep_base_field_ & 1) ? 'B' : 'A';
    sessions_.push_back(s);
}

void Card::write(uint16_t offset, uint8_t value, picos t) {
    t += signal_offset_;
    update_awake(t);
    switch (offset) {
    case 0: {  // acknowledge
        if (t >= segment_end_) recompute(t);
        if (value != last_read_ || (last_read_ & 0x80)) fault("acknowledge mismatch", t);
        if (window_id_ != last_read_window_) fault("late acknowledge", t);
        if (last_read_window_ >= 0 && !(last_read_ & 0x80)) {
            using T = CardTiming;
            uint64_t f = field_of((picos)last_read_window_ * T::LINE + T::READY_OFFSET);
            if (f == last_ack_field_ && last_read_window_ > last_ack_window_ + 1) {
                uint64_t gap = (uint64_t)(last_read_window_ - last_ack_window_ - 1);
                uint64_t seen_between = seen_since_ack_ > 0 ? seen_since_ack_ - 1 : 0;
                for (uint64_t i = seen_between; i < gap; ++i) fault("missed sample", t);
            }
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
        break;
    }
    case 1:
        select_ = value;
        if (value == 0) {
            if (awake_) {
                awake_ = false;
                CardSession& s = sessions_.back();
                s.closed = true;
                s.last_sweep_column = sweep_column(t);
                s.fields = (uint64_t)std::max<int64_t>(0, s.last_sweep_column + 1);
            }
        } else {
            if (!awake_) wake(t);
            last_select_field_ = field_of(t);
        }
        break;
    case 2:
        if (select_ == 3) contrast_ = value;
        if (select_ == 1) brightness_ = value;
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
