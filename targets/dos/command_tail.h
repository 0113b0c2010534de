// Splitting the DOS command tail into the argument list.
#pragma once

#include <stdint.h>

enum : uint16_t { DOS_MAX_ARGS = 64 };

// `tail` is the command tail as DOS leaves it at PSP:80h: a length byte,
// then the text, ended by CR.  Copies the text into `text` (at least 128
// bytes), cuts it into arguments at blanks and tabs and stores them after
// argv[0] = `program`, followed by a null pointer.  Returns argc.
int split_command_tail(const uint8_t* tail, char* text, const char* program, char** argv);
