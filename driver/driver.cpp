// Command line, settings and the run sequence of the lumigrab command.
#include "board/board.h"
#include "driver/driver.h"
#include "export/export.h"
#include "platform/platform.h"
#include "render/render.h"

namespace {

// The ranges and defaults in these texts are typed by hand, so a change to a limit in read_option
// or to DEFAULT_SETTINGS needs the same change here. The array size must match the number of
// texts: an entry left over would be null and still be printed.
const char* const usage_lines[22] = {
    "USAGE:  lumigrab /bn /kn /mn /hn /vn /pn /dn grabname.pcx\n",
    "/bn\tSet brightness to n (0=Dark - 255=Light)\n",
    "/kn\tSet contrast to n (0=Max - 255=Min)\n",
    "/mn\tSet graphic mode to n (4, 6, 13, 14, 16, 18, or 19)\n",
    "/hn\tSet horizontal centering to n (50 - 300)\n",
    "/vn\tSet vertical centering to n (1 - 50)\n",
    "/pn\tSet capture phase to n (0 - 3)\n",
    "/c\tCalibrate brightness and contrast\n",
    "/dn\tSet display style to n (1 - 4)\n",
    "Display styles are the following:\n",
    "1.\tHigh contrast\n",
    "2.\tDithered\n",
    "3.\tSolid grays\n",
    "4.\tFalse color\n",
    "The default values are:\n",
    "Brightness: 128\n",
    "Contrast:  192\n",
    "Graphic mode:  19 (320 x 200 x 256)\n",
    "Horizontal centering:  100\n",
    "Vertical centering:  15\n",
    "Display style:  2 (dithered)\n",
    "Capture phase:  0\n",
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal conversion of option text: leading white space, an optional
// sign, digits up to the first other character; 0 without digits.  The
// value wraps at 16 bits.
int16_t parse_number(const char* text) {
    while (is_space(*text)) ++text;
    bool negative = false;
    // Either sign is stepped over, but only '-' sets the flag.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint16_t value = 0;
    while (*text >= '0' && *text <= '9') value = (uint16_t)(value * 10u + (uint16_t)(*text++ - '0'));
    // Negation in unsigned arithmetic keeps the wrap defined: "-5" gathers 5, becomes 65531 and
    // reads as -5 in 16 signed bits.
    if (negative) value = (uint16_t)(0u - value);
    return (int16_t)value;
}

uint16_t text_length(const char* s) {
    uint16_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Returns a copy that the caller owns, or null when the allocation fails. The loop runs through
// index n so that the terminator is copied too.
char* copy_text(const char* s) {
    uint16_t n = text_length(s);
    char* copy = (char*)mem_alloc((uint16_t)(n + 1));
    if (copy == 0) return 0;
    for (uint16_t i = 0; i <= n; ++i) copy[i] = s[i];
    return copy;
}

bool in_range(int16_t value, int16_t low, int16_t high) {
    return value >= low && value <= high;
}

// Applies one argument at once, so order matters: a /b or /k after /c replaces what the
// calibration set. The caller has already checked that the argument starts with '/'. A refused
// value leaves its setting as it was.
void read_option(const char* argument) {
    char letter = argument[1];
    // "/" alone has no letter: its text ends here, and there is no number
    // after it to read.
    if (letter == 0) return;
    if (letter >= 'A' && letter <= 'Z') letter = (char)(letter - 'A' + 'a');
    if (letter == 'c') {
        console_print("\n\nCalibrating ... ");
        // Stays set after this call, even when the calibration fails; lumigrab_main clears it
        // before the capture.
        settings.calibrating = 1;
        int16_t result = auto_calibrate();
        if (result != ERR_NONE) report_error(result);
        return;
    }
    // With a letter present, argument + 2 is at worst the terminator, which parses as 0: a bare
    // "/b" sets brightness 0, while a bare "/h" is refused.
    int16_t value = parse_number(argument + 2);
    bool valid;
    switch (letter) {
    case 'b':
        // The range is tested on the 16-bit value before narrowing; 256 cast first would become 0
        // and pass.
        if ((valid = in_range(value, 0, 255))) settings.brightness = (uint8_t)value;
        break;
    case 'k':
        if ((valid = in_range(value, 0, 255))) settings.contrast = (uint8_t)value;
        break;
    case 'm':
        // find_mode passes over rows without a capture routine, so option 0 is refused although
        // some rows carry it.
        if ((valid = find_mode(value) != 0)) settings.graphics_mode = value;
        break;
    case 'h':
        if ((valid = in_range(value, 50, 300))) settings.hcenter = value;
        break;
    case 'v':
        if ((valid = in_range(value, 1, 50))) settings.vcenter = value;
        break;
    case 'p':
        if ((valid = in_range(value, 0, 3))) settings.capture_phase = value;
        break;
    case 'd':
        if ((valid = in_range(value, 1, 4))) settings.display_style = (uint8_t)value;
        break;
    default:  // letters outside the table
        // Leaves before the check below, since valid has no value on this path.
        return;
    }
    if (!valid) report_error(ERR_INVALID_VALUE);
}

void print_summary() {
    console_print("Lumigrab Stand-Alone Driver Version 1.13");
    console_print("\n============================================================");
    // The style is a direct index into style_names, which the 1 to 4 check in read_option keeps
    // within its five entries.
    console_print("\n\nGraphics Mode = %d, Display Style = %s", settings.graphics_mode, style_names[settings.display_style]);
    console_print("\nBrightness = %d,  Contrast = %d", (unsigned)settings.brightness, (unsigned)settings.contrast);
    console_print("\nHorizontal Centering = %d, Vertical Centering = %d", settings.hcenter, settings.vcenter);
    if (settings.board_port != 0) console_print("\nLumigrab Board Address = %d (%x hex)", settings.board_port, settings.board_port);
    console_print("\nCapture Phase = %d", settings.capture_phase);
    console_print("\nPress any key to continue\n");
}

}  // namespace

// The code must be an index into error_messages, 0 to 2. Blocks until a key is pressed.
void report_error(int16_t code) {
    console_print("\n\nError: %s.\n\nPress any key. ", error_messages[code]);
    wait_key();
}

uint8_t wait_key() {
    uint8_t pressed = 0;
    while (pressed == 0) {
        if (key_ready()) pressed = 1;
        // Pacing delay between polls, in integer arithmetic: the program
        // must run on a 386 without a math coprocessor.
        for (int pass = 0; pass < 40; ++pass) {
            // volatile keeps the compiler from removing the delay. x restarts at 3 on each pass
            // and ends at 36; carried over, it would soon overflow.
            volatile int32_t x = 3;
            x = x * x + x * x + x * x + x * x;
        }
    }
    return key_read();
}

void lumigrab_main(int argc, char** argv) {
    int16_t index = 1;
    if (argc < 2) {
        for (const char* line : usage_lines) console_print("%s", line);
        program_exit(1);
    }
    char* file_name = copy_text(argv[argc - 1]);
    if (file_name == 0) {
        console_print("Can not allocate enough memory to hold the file name\n");
        program_exit(1);
    }
    set_video_mode(3);
    // The scan ends at the first argument without a slash, so options behind it are not read.
    while (index < argc && argv[index][0] == '/') {
        read_option(argv[index]);
        ++index;
    }
    print_summary();
    wait_key();
    settings.calibrating = 0;
    // The option check lets only the table's modes through.
    int16_t result = run_capture(find_mode(settings.graphics_mode)->capture);
    uint8_t status = 0;
    if (result != ERR_NONE) {
        set_video_mode(3);
        report_error(result);
        status = 1;
    } else {
        // Must run before the return to text mode: save_pcx asks the BIOS for the current mode and
        // reads the picture from video memory. In mode 3 it would find no table row and return
        // SAVE_CANNOT_GRAB.
        int16_t saved = save_pcx(file_name);
        if (saved == SAVE_CANNOT_CREATE) {
            set_video_mode(3);
            console_print("Can not create %s\n", file_name);
            if (save_pcx_kept_name() != 0) console_print("The old picture is kept as %s\n", save_pcx_kept_name());
            program_exit(1);
        }
        if (saved == SAVE_CANNOT_GRAB) {
            set_video_mode(3);
            console_print("Can not grab this graphic mode\n");
            program_exit(1);
        }
        if (saved == SAVE_NO_MEMORY) {
            set_video_mode(3);
            console_print("Can not allocate enough memory to hold line buffer\n");
            program_exit(1);
        }
    }
    set_video_mode(3);
    program_exit(status);
}

void abandon_run() {
    // Only a card that a detection found: during the port search the port
    // is a candidate, where nothing may be written.
    if (board.card_found && settings.board_port != 0) release_board(settings.board_port);
    interrupts_on();
    // Comes before the kept name is read below, because undoing the save can itself set that name.
    // The message is printed after the mode set, which clears the screen.
    abandon_save();
    set_video_mode(3);
    if (save_pcx_kept_name() != 0) console_print("The old picture is kept as %s\n", save_pcx_kept_name());
}

void reset_program_data() {
    settings = DEFAULT_SETTINGS;
    reset_board_data();
    reset_render_data();
    reset_export_data();
}
