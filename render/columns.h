// The column loop of every capture, and its ending.  The modes differ only
// in the data of their column plan (below, all in one table) and in the
// routine that draws one column; the loop is inlined into each capture with
// its plan folded in, so the per-sample code is the mode's own and no
// routine is called inside a column.
#pragma once

#include <stdint.h>

#include "board/board.h"
#include "common/inline.h"
#include "common/modes.h"
#include "common/services.h"
#include "common/settings.h"
#include "platform/platform.h"
#include "render/render.h"

// How a capture ends.  A capture that found the board gives the select port
// 0 (which closes the card's capture) and unmasks interrupts, in one of two
// orders; the mode's finish step (the Super VGA bank reset) comes between
// them.  After a failed alignment align_capture has already released the
// board.
enum class capture_end : uint8_t {
    // Select port 0, the finish step, interrupts on (a mode with a finish
    // step looks at the keyboard for a break before it); after a failed
    // alignment the finish step and interrupts on once more.
    select_then_unmask,
    // Interrupts on, select port 0, the finish step; after a failed
    // alignment nothing.
    unmask_then_select,
};

// What sets one mode's column loop apart.
struct column_plan {
    uint8_t fields;            // field starts a column
    bool buffered;             // the first field is read into column_buffer[0] and the column
                               // drawn from there after the last; otherwise the column is drawn
                               // from the last field, inside the handshake
    bool lead_field;           // one field passes before the first column, so that the columns
                               // start on the parity the alignment found
    uint8_t step;              // column_index advance a column: the fields it spans
    uint8_t columns_per_pass;  // columns between speaker ticks (the second of a pass is drawn
                               // with `second` set)
    uint8_t mask_start;        // pixel_mask of the first column, and again once it has stepped
                               // out of its byte (checked after each pass); 0 when the mode
                               // draws without it
    uint8_t mask_shift;        // the mask's step to the right a column
    bool tick_first;           // the speaker tick comes before the column step, so it sees the
                               // column just drawn (one column a pass only); otherwise once a
                               // pass, after the step
    capture_end end;
};

// The plan of every capture routine of the mode table, by the routine's
// name there.  The 320-column modes (4, 13, 19) take two fields a column.
// Modes 6 and 14 let one field pass first, so that every pass begins on the
// parity the alignment found: the second column of a pass lies half a line
// lower.  The Super VGA modes draw a byte a pixel, without a mask.  Mode 19
// ticks the speaker with the column it has just drawn (0 to 638), the
// others with the column count after the pass.
struct routine_plan {
    capture_routine routine;
    column_plan plan;
};

inline constexpr routine_plan column_plans[] = {
    //                         fields buffered lead   step pass  mask shift tick   end
    {capture_routine::mode4,  {2,     false,   false, 2,   1,    0xC0, 2,   false, capture_end::select_then_unmask}},
    {capture_routine::mode6,  {1,     false,   true,  1,   2,    0x80, 1,   false, capture_end::select_then_unmask}},
    {capture_routine::mode13, {2,     false,   false, 2,   2,    0x80, 1,   false, capture_end::select_then_unmask}},
    {capture_routine::mode14, {1,     false,   true,  1,   2,    0x80, 1,   false, capture_end::select_then_unmask}},
    {capture_routine::mode16, {1,     false,   false, 1,   2,    0x80, 1,   false, capture_end::select_then_unmask}},
    {capture_routine::mode18, {1,     false,   false, 1,   2,    0x80, 1,   false, capture_end::select_then_unmask}},
    {capture_routine::mode19, {2,     true,    false, 2,   1,    0,    0,   true,  capture_end::unmask_then_select}},
    {capture_routine::svga,   {1,     false,   false, 1,   2,    0,    0,   false, capture_end::select_then_unmask}},
};

// The plan of `routine`, or null when it has none.
constexpr const column_plan* find_plan(capture_routine routine) {
    for (const routine_plan& p : column_plans)
        if (p.routine == routine) return &p.plan;
    return nullptr;
}

// How many plans `routine` has.  (Counted, not found by address: the
// sanitizers' builds cannot compare addresses at compile time.)
constexpr int plans_of(capture_routine routine) {
    int count = 0;
    for (const routine_plan& p : column_plans)
        if (p.routine == routine) ++count;
    return count;
}

// Each routine has one plan, and every routine the mode table names has
// one: a new mode's routine without its plan stops the build here.
constexpr bool every_routine_has_one_plan() {
    for (const routine_plan& p : column_plans)
        if (p.routine == capture_routine::none || plans_of(p.routine) != 1) return false;
    for (const mode_row& row : mode_table)
        if (row.capture != capture_routine::none && plans_of(row.capture) == 0) return false;
    return true;
}
static_assert(every_routine_has_one_plan(), "every capture routine of the mode table needs one column plan");

// The plan of a routine, for the routine's capture_columns.
template <capture_routine Routine>
inline constexpr column_plan plan_of = *find_plan(Routine);

// Nothing to finish beyond the select port and the interrupt mask.
struct no_finish {
    LUMI_INLINE void operator()() const {}
};
template <typename Finish>
inline constexpr bool finishes_nothing = false;
template <>
inline constexpr bool finishes_nothing<no_finish> = true;

// Runs the column loop of `Plan` after an alignment that returned `aligned`,
// and ends the capture.  `draw(port, second)` draws the column of
// column_index under pixel_mask, from the field just started on the board at
// `port` (or from column_buffer[0]), and returns false when the signal was
// lost.  `finish` is the mode's finish step.  Returns 0, ERR_NO_SIGNAL, or
// the alignment's code.
//
// The whole capture is inlined into the driver's dispatch in the DOS
// program, so the compiler's choice of registers in one mode's polls
// depends on the code of the others: the draw steps of modes 6, 13, 14, 16
// and 18 pass the column routine the port from settings.board_port rather
// than the loop's copy (the port then stays in DX through a column's polls;
// with the loop's copy, mode 6 on a 386SX-16 started some fields a sample
// window later), and the column steps of mode 19 and the Super VGA modes are
// routines of their own, one call a column.
template <column_plan Plan, typename DrawColumn, typename Finish = no_finish>
LUMI_INLINE int16_t capture_columns(int16_t aligned, DrawColumn draw, Finish finish = {}) {
    static_assert(Plan.fields >= 1 && Plan.columns_per_pass >= 1 && 640 % (Plan.step * Plan.columns_per_pass) == 0);
    static_assert(!Plan.tick_first || Plan.columns_per_pass == 1);
    if (aligned != ERR_NONE) {
        if constexpr (Plan.end == capture_end::select_then_unmask) {
            finish();
            interrupts_on();
        }
        return aligned;
    }
    const uint16_t port = settings.board_port;
    int16_t code = ERR_NO_SIGNAL;
    if (Plan.lead_field && start_field(port) != ERR_NONE) goto done;
    if constexpr (Plan.mask_start != 0) render.pixel_mask = Plan.mask_start;
    board.column_index = 0;
    for (;;) {
        for (int16_t column = 0; column < Plan.columns_per_pass; ++column) {
            int16_t field = 0;
            if constexpr (Plan.buffered) {
                if (read_column(port) != ERR_NONE) goto done;
                field = 1;
            }
            for (; field < Plan.fields; ++field) {
                if (start_field(port) != ERR_NONE) goto done;
            }
            if (!draw(port, column == 1)) goto done;
            if constexpr (Plan.tick_first) speaker_tick();
            board.column_index = (int16_t)(board.column_index + Plan.step);
            if constexpr (Plan.mask_start != 0) render.pixel_mask = (uint8_t)(render.pixel_mask >> Plan.mask_shift);
        }
        if constexpr (Plan.mask_start != 0) {
            if (render.pixel_mask == 0) render.pixel_mask = Plan.mask_start;
        }
        if constexpr (!Plan.tick_first) speaker_tick();
        if (board.column_index == 640) {
            code = ERR_NONE;
            break;
        }
    }
done:
    if constexpr (Plan.end == capture_end::unmask_then_select) {
        interrupts_on();
        port_out((uint16_t)(port + 1), 0);
        finish();
    } else if constexpr (finishes_nothing<Finish>) {
        release_board(port);  // the same two steps
    } else {
        port_out((uint16_t)(port + 1), 0);
        // A Ctrl-C or Ctrl-Break pressed during the capture has waited at
        // the keyboard while interrupts were masked.  Looking at the
        // keyboard now, with the card's capture closed, ends such a run
        // here as an interrupted run (text mode, the card released,
        // interrupts on) instead of finishing the mode as a completed
        // capture does.  The look takes no key.
        (void)key_ready();
        finish();
        interrupts_on();
    }
    return code;
}
