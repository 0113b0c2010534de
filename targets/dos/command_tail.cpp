// Splitting the DOS command tail as COMMAND.COM programs expect: blanks and
// tabs separate the arguments, no quoting.
#include "targets/dos/command_tail.h"

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int split_command_tail(const uint8_t* tail, char* text, const char* program, char** argv) {
    uint16_t length = tail[0];
    if (length > 127) length = 127;
    uint16_t n = 0;
    while (n < length && tail[1 + n] != '\r' && tail[1 + n] != 0) {
        text[n] = (char)tail[1 + n];
        ++n;
    }
    text[n] = 0;
    int argc = 0;
    argv[argc++] = (char*)program;
    uint16_t i = 0;
    while (i < n) {
        while (i < n && is_separator(text[i])) text[i++] = 0;
        if (i == n) break;
        if (argc == DOS_MAX_ARGS) break;
        argv[argc++] = text + i;
        while (i < n && !is_separator(text[i])) ++i;
    }
    argv[argc] = 0;
    return argc;
}
