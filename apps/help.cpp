// The --help texts of lumisim and lumigrab: their heads, notes and tails,
// the monitor's keys, the /m line from the mode table, and each option's
// entry from the option table (apps/options.cpp), filled into 80 columns.
#include "apps/options.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/modes.h"
#include "common/settings.h"

namespace frontend {
namespace {

// The head and the notes of lumisim's --help; its options come from the
// option table between them.
const char* const LUMISIM_HELP_HEAD =
    "usage: lumisim [machine options] -- [lumigrab arguments]\n"
    "Runs the Lumigrab driver on a simulated PC.\n"
    "\n"
    "machine options:\n";

// Printed as it stands, never through print_option_entry, so each line here has to be broken by
// hand within 80 columns. The statuses are those frontend_main returns. 4 replaces only a status
// of 0, so a run that failed keeps its own status even when its report cannot be written either.
const char* const LUMISIM_HELP_NOTES =
    "\n"
    "The exit status is the driver's; 2 for a bad machine option (a --dos FILE that\n"
    "is not a .COM program among them), 3 when the machine ended the run (it went\n"
    "past its time limit, or the DOS program faulted or called a service the machine\n"
    "lacks), 4 when the picture was saved but the report, the screenshot or the\n"
    "recording could not be written (the message says why; an older file of the name\n"
    "stays).  The report, the screenshot and the recording are checked before the run\n"
    "(status 2): each must be a regular file or a new one its folder takes, and none\n"
    "may land on the picture, on another of them or on a file the run reads.  A\n"
    "picture in a folder the drive lacks, or in one that takes no new file, draws a\n"
    "warning before the run; the driver still says \"Can not create\" after the\n"
    "capture.\n"
    "\n"
    "The lumigrab arguments are taken only as DOS could pass them:\n"
    "at most 126 characters with a blank before each, none empty or holding a\n"
    "blank, a tab or a CR; another command line is refused with status 2, as it is\n"
    "by the lumigrab command.\n"
    "\n"
    "--modes prints a header line (#) and then per mode: the /m number, the BIOS mode\n"
    "(hex), the adapter family it needs, width, height, bits per pixel, planes, bytes\n"
    "a line, saved (1: the driver writes a PCX file of it), listed (1: the usage text\n"
    "names it), grays (1: drawn in grays), and the styles 1 to 4 as the mode draws\n"
    "them (1233: style 4 looks as style 3).\n";

// One option of a help text: its name and value in a column of 24, its
// text beside it, filled anew into the column so that no line of it wraps
// in a terminal of 80 columns.
void print_option_entry(const std::string& head, const std::string& text) {
    // 24 columns for the head and two blanks between it and the text.
    const std::string indent(26, ' ');
    std::fputs(head.c_str(), stdout);
    // A head of up to 24 characters is padded to column 26. One of 25 or more stands on its own
    // line and the text starts on the next, so the two never touch.
    std::fputs(head.size() + 2 <= indent.size() ? std::string(indent.size() - head.size(), ' ').c_str()
                                                : ("\n" + indent).c_str(),
               stdout);
    // 80 - 26 leaves 54 columns. `used` counts what the current line holds of them, the indent
    // left out.
    const size_t room = 80 - indent.size();
    size_t used = 0;
    const char* p = text.c_str();
    while (*p) {
        while (*p == ' ' || *p == '\n') ++p;
        // Blanks and newlines both only separate words, so line breaks written into an option's
        // text have no effect on the output.
        const char* end = p;
        while (*end && *end != ' ' && *end != '\n') ++end;
        // Only blanks were left at the end of the text. Without this stop an empty word would be
        // added, leaving a stray blank or an empty last line.
        if (end == p) break;
        size_t length = (size_t)(end - p);
        // The 1 is the blank before the word: with 48 columns used, a word of 5 still fits (48 + 1
        // + 5 = 54) and one of 6 starts a new line. A word longer than 54 is not split; at the
        // start of a line it is printed whole and runs past the edge.
        if (used > 0 && used + 1 + length > room) {
            std::fputs(("\n" + indent).c_str(), stdout);
            used = 0;
        } else if (used > 0) {
            std::fputc(' ', stdout);
            ++used;
        }
        std::fwrite(p, 1, length, stdout);
        used += length;
        p = end;
    }
    std::fputc('\n', stdout);
}

// Shared by both help texts, so its wording has to hold for lumisim and lumigrab alike.
const char* const MONITOR_KEYS =
    "In the window and the terminal, keys go to the program; Pause (Ctrl-P in the\n"
    "terminal) stops and resumes the machine; closing the window, Ctrl-C or\n"
    "Ctrl-Break there ends the run as an interrupted run (status 1).  The window's\n"
    "own keys, which the program never sees: Alt+Enter fills the screen and gives\n"
    "the window back; Ctrl+F5 saves the screen as a PNG in the current folder\n"
    "(lumigrab-0001.png, the first free name); Ctrl+F11 and Ctrl+F12 step the speed\n"
    "down and up.\n";

// Stops after /k because print_mode_help adds the /m entry right below it. The defaults named here
// and in LUMIGRAB_HELP_DRIVER are plain text, unlike that of /m, so a change to DEFAULT_SETTINGS
// has to be repeated in them by hand.
const char* const LUMIGRAB_HELP_HEAD =
    "usage: lumigrab [lumigrab options] [/bn /kn /mn /hn /vn /pn /dn /c] grabname.pcx\n"
    "Runs the Lumigrab capture driver on the default simulated PC (a 386DX at 33 MHz,\n"
    "a VGA, the card at port 220h watching the test card) and shows its monitor.\n"
    "\n"
    "The driver's arguments, as the DOS program takes them:\n"
    "  /bn   brightness, 0 (dark) to 255 (light); default 128\n"
    "  /kn   contrast, 0 (most) to 255 (least); default 192\n";

// Then the line of /m, from the mode table, and the others.
const char* const LUMIGRAB_HELP_DRIVER =
    "  /hn   horizontal centering, 50 to 300; default 100\n"
    "  /vn   vertical centering, 1 to 50; default 15\n"
    "  /pn   capture phase, 0 to 3; default 0\n"
    "  /dn   display style: 1 high contrast, 2 dithered (default), 3 solid grays,\n"
    "        4 false color\n"
    "  /c    calibrate brightness and contrast from the live picture\n"
    "The options are read in order up to the first argument that does not begin with\n"
    "/; the last argument is always the file name.  With no argument at all the\n"
    "driver prints its own usage text.\n"
    "\n"
    "lumigrab options:\n";

const char* const LUMIGRAB_HELP_TAIL =
    "\n"
    "Every argument that begins with -- is a lumigrab option, up to the first one\n"
    "that does not: the driver's arguments begin there, and no lumigrab option may\n"
    "follow them.  -- alone ends the lumigrab options, so that everything after it\n"
    "goes to the driver as it is: DOS could pass the driver an argument that begins\n"
    "with -- (lumigrab -- --ODD.PCX saves --ODD.PCX), or one that is -h or /? alone.\n"
    "\n"
    "lumisim configures the machine: the processor, the display adapter, the card's\n"
    "port, the camera's signal and its faults, the drive and more, and runs the DOS\n"
    "program itself in an emulated 386 (lumisim --help lists its options).\n"
    "\n"
    "A picture in a folder that drive C: (the current folder) lacks, or in one that\n"
    "takes no new file, is warned of before the capture; the driver still says \"Can\n"
    "not create\" after it.\n"
    "\n"
    "The exit status is the driver's: 0 when a picture was saved; 1 after the usage\n"
    "text, a capture that ended in an error, a failed save, Ctrl-C or Ctrl-Break.\n"
    "2 for a command line refused before anything runs; 3 when the simulated PC ended\n"
    "the run itself (its time limit, a processor fault); 4 when the picture was saved\n"
    "but the recording could not be written.\n";

// The option's own lumigrab text is used only when asked for and present; otherwise both programs
// show the same `help`.
void print_option_help(const Option& o, bool lumigrab) {
    print_option_entry(std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : ""),
                       lumigrab && o.lumigrab_help ? o.lumigrab_help : o.help);
}

// The /m line of lumigrab's --help: the modes of the table that /m offers,
// those the driver saves first, filled into 80 columns.
void print_mode_help() {
    // Two lists keep the saved modes together ahead of the others, each in the table's own order.
    std::vector<std::string> saved, shown;
    for (const mode_row& row : mode_table) {
        // A mode without a capture routine is left out of the line.
        if (row.capture == capture_routine::none) continue;
        std::string number = std::to_string(row.option);
        if (row.option == DEFAULT_SETTINGS.graphics_mode) number += " (default)";
        ((row.flags & MODE_SAVED) ? saved : shown).push_back(number);
    }
    std::string text = "graphics mode:";
    for (size_t k = 0; k < saved.size(); ++k) text += " " + saved[k] + ",";
    text += " or the Super VGA modes";
    // Joins the list as a sentence: three modes come out as "a, b and c", two as "a and b", one
    // alone with no joining word.
    for (size_t k = 0; k < shown.size(); ++k)
        text += (k == 0 ? " " : k + 1 < shown.size() ? ", " : " and ") + shown[k];
    text += ", which are shown but not saved";
    // Seven columns, and each word brings its own blank, so the text starts at column 8 like the
    // entries of the other driver arguments. The seven blanks of a continued line keep it there.
    std::string line = "  /mn  ";
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        // A line may fill all 80 columns: at 74, a word of 5 fits and one of 6 moves down.
        // "(default)" counts as a word of its own and may be parted from its number.
        if (line.size() + 1 + word.size() > 80) {
            std::printf("%s\n", line.c_str());
            line = "       ";
        }
        line += " " + word;
        // Past the last word this is one more than the text's size, which ends the loop.
        start = end + 1;
    }
    // The loop prints a line only when the next word overflows it, so the last one is still
    // waiting here.
    std::printf("%s\n", line.c_str());
}

}  // namespace

// Walks the same option list twice, picking by the `takers` bits, so that the notes can stand
// between the machine's options and the monitor's. An option with both bits set would appear in
// both parts.
void print_lumisim_help() {
    std::fputs(LUMISIM_HELP_HEAD, stdout);
    for (const Option* o : options_of(true))
        if (o->takers & MACHINE) print_option_help(*o, false);
    std::fputs(LUMISIM_HELP_NOTES, stdout);
    std::fputs("\nThe monitor (lumigrab takes these too, before its own arguments):\n", stdout);
    for (const Option* o : options_of(true))
        if (o->takers & MONITOR) print_option_help(*o, false);
    std::fputs("\n", stdout);
    std::fputs(MONITOR_KEYS, stdout);
}

// The order of the calls makes the text: the /m line has to fall between the head, which ends with
// /k, and the driver part, which begins with /h. The options are not filtered by `takers` here, as
// options_of(false) makes the choice.
void print_lumigrab_help() {
    std::fputs(LUMIGRAB_HELP_HEAD, stdout);
    print_mode_help();
    std::fputs(LUMIGRAB_HELP_DRIVER, stdout);
    for (const Option* o : options_of(false)) print_option_help(*o, true);
    std::fputs("\n", stdout);
    std::fputs(MONITOR_KEYS, stdout);
    std::fputs(LUMIGRAB_HELP_TAIL, stdout);
}

}  // namespace frontend
