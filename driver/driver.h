// The capture program driver: the settings record, error codes and the
// services the other subsystems share with it.
#pragma once

#include <stdint.h>

// Error codes: indexes into error_messages.
enum : int16_t {
    ERR_NONE = 0,
    ERR_NO_SIGNAL = 1,
    ERR_INVALID_VALUE = 2,
};

// The settings record, program-wide from program start.
extern int16_t graphics_mode;
extern uint8_t brightness;
extern uint8_t contrast;
extern int16_t hcenter;
extern int16_t vcenter;
extern int16_t capture_phase;
extern uint8_t display_style;
extern uint8_t calibrating;
extern uint16_t board_port;

extern const char* const error_messages[3];
extern const char* const style_names[5];

void report_error(int16_t code);
uint8_t wait_key();
void set_video_mode(uint16_t mode);

// Program entry: the command name, then the arguments.  Every path ends in
// program_exit.
[[noreturn]] void lumigrab_main(int argc, char** argv);

// Ends a run that the user interrupted (Ctrl-C, Ctrl-Break) between two
// platform operations: the card released, interrupts on, a save part way
// undone, text mode 3; the platform then exits with status 1.
void abandon_run();

// Puts every program-wide value of the core back to its start value, as a
// fresh load of the program would (used when one process runs the driver
// several times).
void reset_program_data();
