// printf-style formatting shared by the platform backends' console_print.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Receives formatted text in pieces.
typedef void (*format_sink)(const char* text, uint16_t length);

// Formats `format` with %d, %u, %x, %s, %c and %% into `sink`.
void format_output(format_sink sink, const char* format, va_list args);
