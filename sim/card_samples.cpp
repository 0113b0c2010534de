// The card's block of samples: a field's samples worked out a block of
// lines at a time in one pass down the scene's column, the levels of the
// scene's values kept by their bits (the memo), the rows of the next block
// fetched ahead, and the run of plain lines the inline wait may find.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "sim/card.h"

namespace sim {

// The sample of the window that begins at window_start, and where it lies
// in the frame.  The samples of a field's column are worked out a block of
// lines at a time, from this window on: one pass down the scene's column
// instead of a scattered read a line.
template <const SignalTiming& T>
[[gnu::noinline]] void Card::compute_window(int64_t window, picos window_start) {
    ++answered_.blocks;
    computed_window_ = window;
    // Which field line this window presents, and where it lies in the frame.
    const WindowPlace w = window_place(T, window_start);
    const uint64_t f = w.field;
    computed_window_field_ = f;
    const int parity = w.parity;
    const int64_t line = w.line;
    const int frame_x = frame_column_of(f, sweep_base_field_);
    scene_.show(signal_.scene_time(f));  // the scene as it stands at the start of the field
    // equivalent mutant: no window starts within a picosecond of a field's end
    const picos field_start_signal = f * T.field;
    // This window and the next ones of the field, up to block_size_.
    const picos field_end = field_start_signal + T.field;
    const uint64_t field_lines = (field_end - window_start - 1) / T.line + 1;  // this window's and the field's next ones
    const int count = (int)std::min<uint64_t>((uint64_t)block_size_, field_lines);
    const double gain = gain_, brightness = brightness_term_;
    if (memo_gain_ != gain || memo_brightness_ != brightness) {
        // A scene value's level at these levels, by the value's bits.
        memo_gain_ = gain;
        // equivalent mutant: a brightness term lies in [-0.5, 0.5), so one more or less matches none
        // and only empties the memo again at the next block, which works the same levels out anew
        memo_brightness_ = brightness;
        std::fill(std::begin(memo_value_), std::end(memo_value_), 0u);  // the bits of 0.0f
        std::fill(std::begin(memo_level_), std::end(memo_level_), level_of(0.0, gain, brightness));
    }
    const float* pixels = frame_x >= 0 && frame_x < Scene::WIDTH ? scene_.pixels() + frame_x : nullptr;
    // Through a pointer of the loop's own, the only way to the block while
    // it lives: the compiler would take a store into the card's bytes for
    // one that may change what the loop reads.
    {
        uint8_t* __restrict levels = block_;
        for (int i = 0; i < count; ++i) {
            const int y = frame_line<T>(line + i, parity);
            const float v = pixels != nullptr && y >= 0 && y < Scene::HEIGHT ? pixels[y * Scene::WIDTH] : 0.0f;
            // A picture has few distinct values (from 8-bit sources mostly): a
            // value met before is looked up, not worked out again.
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            const uint32_t slot = (bits * 0x9E3779B1u) >> (32 - MEMO_BITS);
            if (memo_value_[slot] != bits) {
                // equivalent mutant: bits one more or less hash 632 or 633 slots away, so a key
                // kept so is no value of this slot and only makes its look-ups miss
                memo_value_[slot] = bits;
                memo_level_[slot] = level_of(v, gain, brightness);
            }
            levels[i] = memo_level_[slot];
        }
    }
    // The scene's rows are 2,560 bytes apart, so that each line's value lies
    // in a cache line and a page of its own: those the field's next block
    // reads are fetched into the cache now (no hardware prefetcher follows
    // such strides across pages).  Each line of it is an equivalent mutant:
    // a prefetch only warms the cache, and one of other lines, of none or of
    // an address outside the scene (which never faults) changes no byte.
    if (pixels != nullptr) {  // equivalent mutant: the prefetch
        const int last = (int)std::min<uint64_t>((uint64_t)count + block_size_, field_lines);  // equivalent mutant
        for (int i = count; i < last; ++i) {                                                    // equivalent mutant
            const int y = frame_line<T>(line + i, parity);                                      // equivalent mutant
            if (y >= 0 && y < Scene::HEIGHT) __builtin_prefetch(pixels + y * Scene::WIDTH);     // equivalent mutant
        }
    }
    block_window_ = window;
    block_lines_ = (uint64_t)count;
    block_field_ = f;
    find_run<T>();
    window_sample_ = block_[0];
    if (sample_impaired_) window_sample_ = signal_.impaired(window_sample_, window, window_start);
}

template <const SignalTiming& T>
void Card::find_run() {
    run_lines_ = 0;
    const picos field_start = block_field_ * T.field;
    // `>=` would do as well: no run only leaves the block's lines to the waits one by one, which
    // give the same.
    if (!run_possible_ || poll_time_ > T.ready_length || poll_time_ == 0 || field_start < signal_start_) return;
    // Line L runs from L * T.line to (L + 1) * T.line.
    // equivalent mutant: a start one later can only drop the run's first line, which the waits one
    // by one then take; one sooner finds the same first line, as `from` is never one past a line's
    // start (a field's start and the end of its vertical sync lie on a line's start or half-way)
    const picos from = field_start + std::max<picos>(vsync_, T.line);
    const picos to = std::min<picos>(field_start + T.field, signal_end_);
    const int64_t first = std::max<int64_t>(block_window_, (int64_t)((from + T.line - 1) / T.line));
    const int64_t end = std::min<int64_t>(block_window_ + (int64_t)block_lines_, (int64_t)(to / T.line));
    if (end <= first) return;
    run_first_ = first;
    run_lines_ = (uint64_t)(end - first);
}

template void Card::compute_window<NTSC_TIMING>(int64_t, picos);
template void Card::compute_window<PAL_TIMING>(int64_t, picos);
template void Card::compute_window<P240_TIMING>(int64_t, picos);

}  // namespace sim
