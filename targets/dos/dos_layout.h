// The layout of the LUMIGRAB.COM segment, shared by the start-up code, the
// heap and the linker script (lumigrab.ld, which repeats the stack size).
//
//   0000h  program segment prefix (DOS), command tail at 80h
//   0100h  code, read-only data, constructors table, data
//          .bss, zeroed by the start-up code
//   _end   heap, growing up to DOS_HEAP_LIMIT
//          stack, DOS_STACK_SIZE bytes, growing down from DOS_STACK_TOP
#pragma once

#include <stdint.h>

enum : uint16_t {
    DOS_STACK_SIZE = 0x2000,
    DOS_STACK_TOP = 0xFFFC,
    DOS_HEAP_LIMIT = (uint16_t)(0x10000u - DOS_STACK_SIZE),
};

extern "C" char dos_heap_start[];  // the first byte after .bss (linker)
