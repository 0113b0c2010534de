/*
 * Walks the format string once and hands the text to the sink in pieces: stretches of plain
 * characters straight from the format, converted numbers from a small stack buffer. Pieces carry a
 * length and no terminator, and a sink must be done with each before returning, because the next
 * number overwrites the buffer.
 */
#include "platform/format.h"

namespace {

// Formats an unsigned value in the given base into the end of `digits`;
// returns the first digit.
char* unsigned_digits(unsigned long value, unsigned base, char* end) {
    char* p = end;
    // Tests after the first digit, so that 0 still yields "0".
    do {
        unsigned d = (unsigned)(value % base);
        *--p = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0);
    return p;
}

uint16_t text_length(const char* s) {
    uint16_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

}  // namespace

void format_output(format_sink sink, const char* format, va_list args) {
    const char* run = format;
    const char* p = format;
    // Room for the 20 digits of a 64-bit value and a sign.
    char digits[24];
    char* const end = digits + sizeof digits;
    while (*p != 0) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p > run) sink(run, (uint16_t)(p - run));
        char conversion = p[1];
        if (conversion == 0) {
            // A lone % ending the format prints nothing: run and p both land on the terminator, so
            // the final flush is empty.
            run = p = p + 1;
            break;
        }
        p += 2;
        run = p;
        switch (conversion) {
        case 'd': {
            long value = va_arg(args, int);
            // Negated as unsigned, since the most negative long has no positive counterpart.
            char* first = unsigned_digits(value < 0 ? 0ul - (unsigned long)value : (unsigned long)value, 10, end);
            if (value < 0) *--first = '-';
            sink(first, (uint16_t)(end - first));
            break;
        }
        case 'u': {
            char* first = unsigned_digits(va_arg(args, unsigned), 10, end);
            sink(first, (uint16_t)(end - first));
            break;
        }
        case 'x': {
            char* first = unsigned_digits(va_arg(args, unsigned), 16, end);
            sink(first, (uint16_t)(end - first));
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (s == 0) s = "(null)";
            sink(s, text_length(s));
            break;
        }
        case 'c': {
            char c = (char)va_arg(args, int);
            sink(&c, 1);
            break;
        }
        default:  // "%%" and anything unknown print the character itself
            sink(p - 1, 1);
            break;
        }
    }
    if (p > run) sink(run, (uint16_t)(p - run));
}
