// The real DOS program on the simulated PC: LUMIGRAB.COM runs in an
// emulated 386 whose port bus, video memory, ROM, BIOS tick, keyboard,
// console and files are those of a sim::Machine, so the same machine runs
// either the native build or the program itself.
//
// Virtual time: every instruction costs the profile's instruction time, and
// each bus access, BIOS and DOS call costs what the machine charges for it.
// The program's interrupt flag is the machine's, so the BIOS tick stands
// still while the program has interrupts masked.
//
// Console output is recorded as the program wrote it to DOS: its line ends
// are CR LF.
//
// This is the front door of sim/dos/, the emulated PC's rooms: the program
// loader (loader.cpp), the run loop (runner.cpp), the bus between the
// emulated processor and the machine (bus.cpp), the 386's rules the
// emulator lacks (processor_rules.cpp), the loops answered in bulk
// (instructions.*, executor.h, loop_recognition.cpp, between_waits.cpp,
// bulk_check.cpp), the endless-loop watch (endless_loop_watch.cpp), and
// the services: DOS (dos_services.cpp), the BIOS (bios_services.cpp), the
// break and the critical error (breaks.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

// Whether this build can run DOS programs (the x86 emulator is linked in).
bool dos_runner_available();

// Where the program is loaded: the segment of its program segment prefix.
constexpr uint16_t DOS_LOAD_SEGMENT = 0x1000;
// The segment just past the memory DOS gives the program (PSP:0002h).
constexpr uint16_t DOS_MEMORY_TOP = 0xA000;
// The most a .COM file holds: its segment from 0100h to the end.
constexpr size_t DOS_COM_MAX_BYTES = 0x10000 - 0x100;

// Reads the .COM file `path` into `image`: a regular file of 1 to
// DOS_COM_MAX_BYTES bytes.  Anything else (a folder, a device, a file too
// big or empty, or one that cannot be read) gives false and a message.
bool read_dos_program(const std::string& path, std::vector<uint8_t>& image, std::string& error);

// Loads the .COM file `path` at DOS_LOAD_SEGMENT:0100h and runs it on
// `machine` to its exit, with `args` joined by blanks as its command tail.
// An unreadable file, an unhandled interrupt, a processor fault, a halt or a
// run past the machine's time limit ends the run as a failure.
RunResult run_dos_program(Machine& machine, const std::string& path, const std::vector<std::string>& args);

// The instructions the emulated processor carried out in the last run on
// this thread (for the benchmark and the tests).
uint64_t dos_instructions_executed();
// Of those, the instructions of an endless loop that the runner recognised
// and did not carry out one by one: a stretch of instructions that came back
// to the same registers without changing memory or touching a port, the
// tick, video memory or a service can only repeat until the time limit, so
// the runner moves the clock to where that loop would meet the limit.
uint64_t dos_instructions_skipped();
// Of those, the instructions of poll and delay loops that the runner
// answered in bulk (MachineConfig::fast_forward): passes that could not see
// a change, carried out at once with the registers, flags, instruction
// count and time they would have left.
uint64_t dos_instructions_fast_forwarded();

// For the tests: one instruction of the loops the runner answers in bulk,
// worked out as the runner works out their passes.  `code` (at least 15
// bytes) is an instruction of 16-bit code; `r` holds EAX, ECX, EDX, EBX, ESP,
// EBP, ESI, EDI in the processor's order and `flags` FLAGS, before and
// after.  False, changing nothing, for an instruction outside those loops'
// register-only ones (and for IN, jumps and memory reads, which need the
// machine).
struct LoopRegisters {
    uint32_t r[8];
    uint32_t flags;
};
bool dos_loop_instruction(const uint8_t* code, LoopRegisters& regs);
// For the tests: one instruction of the path between two waits that the
// runner carries out itself, one by one (a memory operand of any kind,
// MOVZX and MOVSX, LEA, the shifts SHL, SHR and SAR, PUSH and POP), with
// every segment at 0 and `memory` the 64 KB they all address.  False,
// changing nothing, for any other instruction and for one it leaves to the
// emulator (an operand past FFFFh, a stack that would wrap, a shift by 0 or
// by the operand's bits or more).
bool dos_between_waits_instruction(const uint8_t* code, LoopRegisters& regs, uint8_t* memory);

// The interrupt vector `number` (segment << 16 | offset) as the last run on
// this thread left it, and as DOS sets it before a program starts.
uint32_t dos_vector_after_run(uint8_t number);
uint32_t dos_initial_vector(uint8_t number);

}  // namespace sim
