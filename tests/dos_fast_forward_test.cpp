// The emulated program's poll and delay loops answered in bulk
// (MachineConfig::fast_forward): small hand-made programs run the loop
// shapes LUMIGRAB.COM has, then write their registers and flags to a file;
// with fast-forwarding on and off the file, the instruction count, the
// virtual duration, the console and the exit status must be the same, and
// the shapes the runner takes must be the ones it answered in bulk.  And
// the runner's own working-out of the loops' instructions against the
// emulator itself, flags and all.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sim/dos/dos_runner.h"
#include "sim/machine.h"
#include "tests/harness.h"

#if LUMI_HAVE_X86EMU
#include <x86emu.h>
#endif

namespace {

using lumitest::ScratchDir;
using Bytes = std::vector<uint8_t>;

// After the loop: EAX, ECX, EDX, EBX, EBP, ESI, EDI and FLAGS to DS:0800h,
// then to the file R.BIN (its name at DS:0880h), and exit 0.
const Bytes DUMP = {
    0x66, 0xA3, 0x00, 0x08,              // mov [0800h], eax
    0x66, 0x89, 0x0E, 0x04, 0x08,        // mov [0804h], ecx
    0x66, 0x89, 0x16, 0x08, 0x08,        // mov [0808h], edx
    0x66, 0x89, 0x1E, 0x0C, 0x08,        // mov [080Ch], ebx
    0x66, 0x89, 0x2E, 0x10, 0x08,        // mov [0810h], ebp
    0x66, 0x89, 0x36, 0x14, 0x08,        // mov [0814h], esi
    0x66, 0x89, 0x3E, 0x18, 0x08,        // mov [0818h], edi
    0x9C, 0x58, 0xA3, 0x1C, 0x08,        // pushf; pop ax; mov [081Ch], ax
    0xB4, 0x3C, 0x31, 0xC9, 0xBA, 0x80, 0x08, 0xCD, 0x21,  // create R.BIN
    0x93, 0xB4, 0x40, 0xB9, 0x1E, 0x00, 0xBA, 0x00, 0x08, 0xCD, 0x21,  // write 30 bytes
    0xB4, 0x3E, 0xCD, 0x21,              // close
    0xB8, 0x00, 0x4C, 0xCD, 0x21,        // exit 0
};

std::string program(const Bytes& loop) {
    Bytes code = loop;
    code.insert(code.end(), DUMP.begin(), DUMP.end());
    code.resize(0x780, 0x90);
    for (char c : std::string("R.BIN")) code.push_back((uint8_t)c);
    code.push_back(0);
    return std::string(code.begin(), code.end());
}

struct Outcome {
    sim::RunResult result;
    std::string dump;
    uint64_t instructions = 0, fast_forwarded = 0;
};

Outcome run(const Bytes& loop, const std::string& cpu, bool fast_forward, const ScratchDir& dir) {
    lumitest::write_file(dir.file("T.COM"), program(loop));
    sim::MachineConfig c = lumitest::config_in(dir);
    c.cpu = *sim::find_cpu_profile(cpu);
    c.fast_forward = fast_forward;
    sim::Machine m(c);
    Outcome r;
    r.result = sim::run_dos_program(m, dir.file("T.COM"), {});
    r.instructions = sim::dos_instructions_executed();
    r.fast_forwarded = sim::dos_instructions_fast_forwarded();
    r.dump = lumitest::read_file(dir.file("R.BIN"));
    return r;
}

enum Expect { TAKEN, EITHER, REFUSED };  // answered in bulk, or it depends on the timing, or never

struct Shape {
    const char* name;
    Bytes code;
    Expect expect;
};

// 66h 4Bh is DEC EBX, 75h xx JNZ; the displacements are worked out by hand.
std::vector<Shape> shapes() {
    return {
        // The busy-wait, ending on its counter.
        {"busy-wait", {0x66, 0xB9, 0xA0, 0x86, 0x01, 0x00,  // mov ecx, 100000
                       0x66, 0x85, 0xC9, 0x74, 0x04,        // test ecx, ecx; jz past
                       0x66, 0x49, 0x75, 0xFC},             // dec ecx; jnz back
         TAKEN},
        // A 16-bit counter from 0: 65536 passes, the upper half of ECX kept.
        {"16-bit counter from 0", {0x66, 0xB9, 0x00, 0x00, 0x34, 0x12,  // mov ecx, 12340000h
                                   0x49, 0x75, 0xFD},                   // dec cx; jnz back
         TAKEN},
        // The card's sync bit high (no counter), then low: ending on the
        // status mid-way.
        {"card, sync low", {0xBA, 0x20, 0x02, 0xEC, 0xA8, 0x40, 0x74, 0xFB,      // mov dx, 220h; in al, dx; test al, 40h; jz back
                            0x66, 0xBB, 0x40, 0x42, 0x0F, 0x00,                  // mov ebx, 1000000
                            0xEC, 0xA8, 0x40, 0x74, 0x04,                        // in al, dx; test al, 40h; jz out
                            0x66, 0x4B, 0x75, 0xF7},                               // dec ebx; jnz back
         TAKEN},
        // Waits for the ready bit with budgets that run out, or not.
        {"card, ready, budget 1", {0xBA, 0x20, 0x02, 0x66, 0xBB, 0x01, 0x00, 0x00, 0x00,
                                   0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x4B, 0x75, 0xF7},
         EITHER},
        {"card, ready, budget 3", {0xBA, 0x20, 0x02, 0x66, 0xBB, 0x03, 0x00, 0x00, 0x00,
                                   0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x4B, 0x75, 0xF7},
         EITHER},
        {"card, ready, budget 40", {0xBA, 0x20, 0x02, 0x66, 0xBB, 0x28, 0x00, 0x00, 0x00,
                                    0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x4B, 0x75, 0xF7},
         EITHER},
        // The ready wait twice in a row, the second after an acknowledge.
        {"card, ready, acknowledged", {0xBA, 0x20, 0x02, 0x66, 0xBB, 0x40, 0x42, 0x0F, 0x00,
                                       0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x4B, 0x75, 0xF7,  // ready
                                       0xEE,                                                  // out dx, al
                                       0xEC, 0x84, 0xC0, 0x78, 0x04, 0x66, 0x4B, 0x75, 0xF7,  // not ready
                                       0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x4B, 0x75, 0xF7},  // the next line's
         TAKEN},
        // After the ready wait, an acknowledge and stores of registers to
        // memory (one that changes nothing), then the next waits and loads
        // of what was stored: the way out of one wait to the next.
        {"card, ready, acknowledged and stored", {0xBA, 0x20, 0x02, 0x66, 0xBB, 0x40, 0x42, 0x0F, 0x00,
                                                  0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x4B, 0x75, 0xF7,  // ready
                                                  0xEE,                                  // out dx, al
                                                  0x88, 0x06, 0x00, 0x03,                // mov [0300h], al
                                                  0x66, 0x89, 0x1E, 0x02, 0x03,          // mov [0302h], ebx
                                                  0x88, 0x06, 0x00, 0x03,                // mov [0300h], al
                                                  0xEC, 0x84, 0xC0, 0x78, 0x04, 0x66, 0x4B, 0x75, 0xF7,  // not ready
                                                  0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x4B, 0x75, 0xF7,  // the next line's
                                                  0x66, 0x8B, 0x36, 0x02, 0x03,          // mov esi, [0302h]
                                                  0x8B, 0x3E, 0x00, 0x03},               // mov di, [0300h]
         TAKEN},
        // Between two waits a call of the busy-wait routine (32-bit CALL
        // and RET), as the program delays after a line.
        {"card, delay routine between waits", {0xBA, 0x20, 0x02, 0x66, 0xBB, 0x40, 0x42, 0x0F, 0x00,
                                               0xEC, 0x84, 0xC0, 0x79, 0x04, 0x66, 0x4B, 0x75, 0xF7,  // ready
                                               0x66, 0xB8, 0x32, 0x00, 0x00, 0x00,           // mov eax, 50
                                               0x66, 0xE8, 0x0B, 0x00, 0x00, 0x00,           // call delay
                                               0xEC, 0x84, 0xC0, 0x78, 0x04, 0x66, 0x4B, 0x75, 0xF7,  // not ready
                                               0xEB, 0x0E,                                   // jmp past delay
                                               0x66, 0x89, 0xC1, 0x66, 0x85, 0xC9, 0x74, 0x04,  // delay: mov ecx, eax; test; jz
                                               0x66, 0x49, 0x75, 0xFC, 0x66, 0xC3},         // dec ecx; jnz back; ret
         TAKEN},
        // The speed measurement's other count: calls of the busy-wait
        // routine, counted in memory, until the BIOS tick moves.
        {"delay calls until the tick", {0xB8, 0x40, 0x00, 0x8E, 0xE0, 0x89, 0xC7, 0xBB, 0x6C, 0x00,  // fs = di = 40h; bx = 6Ch
                                        0x64, 0x8A, 0x17,                    // mov dl, fs:[bx]
                                        0x66, 0xFF, 0x06, 0x00, 0x03,        // inc dword [0300h]
                                        0x66, 0xB8, 0x64, 0x00, 0x00, 0x00,  // mov eax, 100
                                        0x66, 0xE8, 0x0B, 0x00, 0x00, 0x00,  // call delay
                                        0x8E, 0xE7, 0x64, 0x8A, 0x07,        // mov fs, di; mov al, fs:[bx]
                                        0x38, 0xD0, 0x74, 0xE6,              // cmp al, dl; je back
                                        0xEB, 0x0E,                          // jmp past delay
                                        0x66, 0x89, 0xC1, 0x66, 0x85, 0xC9, 0x74, 0x04,  // delay
                                        0x66, 0x49, 0x75, 0xFC, 0x66, 0xC3,
                                        0x66, 0x8B, 0x36, 0x00, 0x03},       // mov esi, [0300h]
         TAKEN},
        // The port in a stack slot, read every pass.
        {"card, port on the stack", {0xBA, 0x20, 0x02, 0xEC, 0x84, 0xC0, 0x78, 0xFB,  // to the ready window
                                     0xEC, 0x84, 0xC0, 0x79, 0xFB,                    // and past it
                                     0x66, 0x68, 0x20, 0x02, 0x00, 0x00,  // push dword 220h
                                     0x66, 0xBB, 0x40, 0x42, 0x0F, 0x00,  // mov ebx, 1000000
                                     0x67, 0x66, 0x8B, 0x14, 0x24,        // mov edx, [esp]
                                     0xEC, 0x84, 0xC0, 0x79, 0x04,        // in al, dx; test al, al; jns out
                                     0x66, 0x4B, 0x75, 0xF2},             // dec ebx; jnz back
         TAKEN},
        // A bit that toggles: the first reading kept, compared every pass.
        {"card, bit toggles", {0xBA, 0x20, 0x02, 0x89, 0xD6,               // mov dx, 220h; mov si, dx
                               0xEC, 0x66, 0x89, 0xC7, 0xB1, 0x40,         // in al, dx; mov edi, eax; mov cl, 40h
                               0x66, 0xBB, 0xE7, 0x03, 0x00, 0x00,         // mov ebx, 999
                               0x66, 0x89, 0xF2, 0xEC,                     // mov edx, esi; in al, dx
                               0x66, 0x89, 0xFA, 0x66, 0x31, 0xC2,         // mov edx, edi; xor edx, eax
                               0x66, 0xF7, 0xD2, 0x84, 0xCA, 0x74, 0x04,   // not edx; test dl, cl; je out
                               0x66, 0x4B, 0x75, 0xEB},                    // dec ebx; jnz back
         TAKEN},
        // Port 61h until a budget runs out (its bit 7 never comes).
        {"port 61h, budget", {0x66, 0xBB, 0x10, 0x27, 0x00, 0x00,           // mov ebx, 10000
                              0xE4, 0x61, 0x84, 0xC0, 0x78, 0x04,           // in al, 61h; test al, al; js out
                              0x66, 0x4B, 0x75, 0xF6},                      // dec ebx; jnz back
         TAKEN},
        // The speed measurement's count of polls until the BIOS tick moves, twice.
        {"port 61h until the tick", {0xB8, 0x40, 0x00, 0x8E, 0xE0, 0x89, 0xC7, 0xBB, 0x6C, 0x00,  // fs = di = 40h; bx = 6Ch
                                     0x64, 0x8A, 0x17, 0x66, 0x31, 0xC9,   // mov dl, fs:[bx]; xor ecx, ecx
                                     0xE4, 0x61, 0x66, 0x41, 0x8E, 0xE7,   // in al, 61h; inc ecx; mov fs, di
                                     0x64, 0x8A, 0x07, 0x38, 0xC2, 0x74, 0xF3,  // mov al, fs:[bx]; cmp dl, al; je back
                                     0x88, 0xC2, 0x66, 0x89, 0xCE,         // mov dl, al; mov esi, ecx
                                     0xE4, 0x61, 0x66, 0x41, 0x8E, 0xE7,   // the same again, counting on
                                     0x64, 0x8A, 0x07, 0x38, 0xC2, 0x74, 0xF3},
         TAKEN},
        // The same wait entered again at once, first with no bit to wait
        // for (its budget runs out), then with every bit: the first
        // verdict on the loop must not stand for the second, whatever the
        // status.
        {"card, the same wait for other bits", {0xBA, 0x20, 0x02, 0xB1, 0x00, 0xBE, 0x02, 0x00,  // dx = 220h; cl = 0; si = 2
                                                0x66, 0xBB, 0x28, 0x00, 0x00, 0x00,              // mov ebx, 40
                                                0xEC, 0x84, 0xC8, 0x75, 0x04,                    // in al, dx; test al, cl; jnz out
                                                0x66, 0x4B, 0x75, 0xF7,                          // dec ebx; jnz back
                                                0xF6, 0xD1, 0x4E, 0x75, 0xEC},                   // not cl; dec si; jnz again
         TAKEN},
        // The same again with the bits in the TEST's immediate, flipped by
        // the program itself between the entries: the verdict must see
        // the loop's code change.
        {"card, the wait's code changed", {0xBA, 0x20, 0x02, 0xBE, 0x02, 0x00,       // dx = 220h; si = 2
                                           0x66, 0xBB, 0x28, 0x00, 0x00, 0x00,       // mov ebx, 40
                                           0xEC, 0xA8, 0x00, 0x75, 0x04,             // in al, dx; test al, 0; jnz out
                                           0x66, 0x4B, 0x75, 0xF7,                   // dec ebx; jnz back
                                           0x2E, 0x80, 0x36, 0x0E, 0x01, 0xFF,       // xor byte cs:[010Eh], 0FFh (the TEST's bits)
                                           0x4E, 0x75, 0xE8},                        // dec si; jnz again
         TAKEN},
        // A loop that writes memory is not taken: every pass runs.
        {"writes memory", {0xBA, 0x20, 0x02,                    // mov dx, 220h
                           0xEC, 0xA2, 0x00, 0x03,              // in al, dx; mov [0300h], al
                           0xA8, 0x40, 0x75, 0xF8},             // test al, 40h; jnz back
         REFUSED},
    };
}

TEST(DosFastForward, LoopsGiveTheSameRegistersFlagsCountAndTime) {
    if (!sim::dos_runner_available()) GTEST_SKIP() << "no x86 emulator in this build";
    for (const Shape& shape : shapes()) {
        for (const char* cpu : {"386dx33", "pentium-133"}) {
            SCOPED_TRACE(std::string(shape.name) + " on " + cpu);
            ScratchDir on_dir, off_dir;
            Outcome off = run(shape.code, cpu, false, off_dir);
            Outcome on = run(shape.code, cpu, true, on_dir);
            ASSERT_EQ(off.result.exit_status, 0) << off.result.failure;
            ASSERT_EQ(off.dump.size(), 30u);
            EXPECT_EQ(off.fast_forwarded, 0u);
            EXPECT_EQ(on.dump, off.dump);
            EXPECT_EQ(on.instructions, off.instructions);
            EXPECT_EQ(on.result.duration, off.result.duration);
            EXPECT_EQ(on.result.exit_status, off.result.exit_status);
            EXPECT_EQ(on.result.console, off.result.console);
            if (shape.expect == TAKEN) {
                EXPECT_GT(on.fast_forwarded, 0u);
            }
            if (shape.expect == REFUSED) {
                EXPECT_EQ(on.fast_forwarded, 0u);
            }
        }
    }
}

#if LUMI_HAVE_X86EMU

// A register or memory value for the comparisons: often one where carries,
// overflows and the half-carry turn, or near one, otherwise any.
uint32_t test_value(std::mt19937& random) {
    static const uint32_t edges[] = {0, 1, 0x0F, 0x10, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFF80, 0x12345678};
    switch (random() % 3) {
    case 0: return edges[random() % std::size(edges)];
    case 1: return (uint32_t)random() ^ edges[random() % std::size(edges)];
    default: return (uint32_t)random();
    }
}

// One instruction in a bare emulator with `memory` at linear address 0
// (every data segment is 0 there), both before and after.
sim::LoopRegisters emulate_with_memory(const Bytes& code, const sim::LoopRegisters& before, Bytes& memory) {
    x86emu_t* emu = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
    for (size_t i = 0; i < memory.size(); ++i) x86emu_write_byte(emu, (unsigned)i, memory[i]);
    for (size_t i = 0; i < code.size(); ++i) x86emu_write_byte(emu, 0x1000 + (unsigned)i, code[i]);
    x86emu_set_seg_register(emu, emu->x86.R_CS_SEL, 0x100);
    emu->x86.R_EIP = 0;
    auto& x = emu->x86;
    x.R_EAX = before.r[0];
    x.R_ECX = before.r[1];
    x.R_EDX = before.r[2];
    x.R_EBX = before.r[3];
    x.R_ESP = before.r[4];
    x.R_EBP = before.r[5];
    x.R_ESI = before.r[6];
    x.R_EDI = before.r[7];
    x.R_EFLG = before.flags;
    emu->max_instr = x.R_TSC + 1;
    x86emu_run(emu, X86EMU_RUN_MAX_INSTR);
    sim::LoopRegisters after = {{x.R_EAX, x.R_ECX, x.R_EDX, x.R_EBX, x.R_ESP, x.R_EBP, x.R_ESI, x.R_EDI}, x.R_EFLG};
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = (uint8_t)x86emu_read_byte(emu, (unsigned)i);
    x86emu_done(emu);
    return after;
}

// One instruction in a bare emulator, from `before`.
sim::LoopRegisters emulate(const Bytes& code, const sim::LoopRegisters& before) {
    Bytes none;
    return emulate_with_memory(code, before, none);
}

// Every register-only instruction the loops may hold, in its byte, word
// and dword forms, on random registers and flags with the values where
// carries, overflows and the half-carry turn: the runner's registers and
// all six arithmetic flags must be the emulator's.
TEST(DosFastForward, LoopInstructionsMatchTheEmulator) {
    std::vector<Bytes> instructions;
    for (uint8_t alu : {0x00, 0x08, 0x20, 0x28, 0x30, 0x38}) {  // ADD OR AND SUB XOR CMP
        for (uint8_t modrm : {0xC8, 0xE5, 0xD9}) {
            instructions.push_back({alu, modrm});
            instructions.push_back({(uint8_t)(alu + 1), modrm});
            instructions.push_back({0x66, (uint8_t)(alu + 1), modrm});
            instructions.push_back({(uint8_t)(alu + 3), modrm});
        }
        uint8_t sub = (uint8_t)(0xC0 | alu | 3);  // on BL, BX, EBX
        instructions.push_back({0x80, sub, 0x81});
        instructions.push_back({0x83, sub, 0xFF});
        instructions.push_back({0x83, sub, 0x01});
        instructions.push_back({0x81, sub, 0x00, 0x80});
        instructions.push_back({0x66, 0x81, sub, 0xFF, 0xFF, 0xFF, 0x7F});
        instructions.push_back({0x66, 0x83, sub, 0x80});
        instructions.push_back({(uint8_t)(alu + 4), 0x0F});
        instructions.push_back({(uint8_t)(alu + 5), 0x01, 0x00});
        instructions.push_back({0x66, (uint8_t)(alu + 5), 0x00, 0x00, 0x00, 0x80});
    }
    for (Bytes b : std::vector<Bytes>{
             {0x84, 0xC8}, {0x85, 0xC8}, {0x66, 0x85, 0xC9}, {0x84, 0xE5}, {0xA8, 0x80}, {0xA9, 0xFF, 0x00},
             {0x66, 0xA9, 0x00, 0x00, 0x00, 0x80}, {0xF6, 0xC3, 0x40}, {0xF7, 0xC3, 0x01, 0x80},  // TEST
             {0x40}, {0x48}, {0x66, 0x41}, {0x66, 0x49}, {0xFE, 0xC0}, {0xFE, 0xCC}, {0xFF, 0xC1},
             {0x66, 0xFF, 0xCB},                                                                  // INC, DEC
             {0xF6, 0xD0}, {0xF7, 0xD1}, {0x66, 0xF7, 0xD2},                                      // NOT
             {0x88, 0xE0}, {0x89, 0xC8}, {0x66, 0x89, 0xF2}, {0x8B, 0xC1}, {0x8A, 0xFC}, {0xB4, 0x12},
             {0xB8, 0x34, 0x12}, {0x66, 0xBF, 0x78, 0x56, 0x34, 0x12}, {0xC6, 0xC3, 0x12}, {0xC7, 0xC1, 0x34, 0x12}})                           // MOV
        instructions.push_back(b);

    std::mt19937 random(13);
    auto value = [&] { return test_value(random); };
    for (const Bytes& instruction : instructions) {
        Bytes code = instruction;
        code.resize(16, 0x90);
        for (int trial = 0; trial < 400; ++trial) {
            sim::LoopRegisters before;
            for (uint32_t& r : before.r) r = value();
            before.flags = 0x0202 | (random() & 0x8D5);
            sim::LoopRegisters ours = before;
            ASSERT_TRUE(sim::dos_loop_instruction(code.data(), ours)) << "instruction " << testing::PrintToString(instruction);
            sim::LoopRegisters theirs = emulate(code, before);
            for (unsigned i = 0; i < 8; ++i)
                ASSERT_EQ(ours.r[i], theirs.r[i]) << "register " << i << " of " << testing::PrintToString(instruction);
            ASSERT_EQ(ours.flags & 0x8D5, theirs.flags & 0x8D5)
                << "flags of " << testing::PrintToString(instruction) << " from " << std::hex << before.flags << " on "
                << before.r[0] << " " << before.r[1] << " " << before.r[3];
        }
    }
}

// The instructions the runner carries out itself on the way from one wait
// to the next (the drawing of a sample: loads and stores, arithmetic on
// memory, MOVZX, LEA, shifts, the stack), in the forms the driver's code
// has and their neighbours: registers, the six arithmetic flags and memory
// must come out as the emulator leaves them.  BX, SI, DI and BP hold small
// offsets and SP points into the memory, so that every operand lands in it.
TEST(DosFastForward, WayInstructionsMatchTheEmulator) {
    const std::vector<Bytes> instructions = {
        // register op= memory
        {0x03, 0x07}, {0x66, 0x2B, 0x47, 0x02}, {0x32, 0x20}, {0x3B, 0x4F, 0x04}, {0x0A, 0x01}, {0x22, 0x46, 0x03},
        {0x67, 0x3B, 0x54, 0x24, 0x06}, {0x67, 0x66, 0x03, 0x44, 0x24, 0x08}, {0x2A, 0x67, 0x01},
        // memory op= register, TEST
        {0x01, 0x07}, {0x66, 0x29, 0x4F, 0x02}, {0x30, 0x20}, {0x39, 0x4F, 0x04}, {0x08, 0x01}, {0x21, 0x56, 0x00},
        {0x85, 0x07}, {0x84, 0x67, 0x01}, {0x66, 0x85, 0x0F}, {0x67, 0x39, 0x4C, 0x24, 0x10}, {0x28, 0x07},
        // memory op= immediate
        {0x80, 0x07, 0x81}, {0x81, 0x6F, 0x02, 0x00, 0x80}, {0x83, 0x37, 0xFF}, {0x66, 0x83, 0x3F, 0x01}, {0x80, 0x0F, 0x40},
        {0x81, 0x27, 0xF0, 0x0F}, {0x67, 0x81, 0x44, 0x24, 0x04, 0xA0, 0x00}, {0x67, 0x66, 0x83, 0x7C, 0x24, 0x14, 0x01},
        {0x66, 0x81, 0x07, 0xFF, 0xFF, 0xFF, 0x7F}, {0x80, 0x3F, 0x80},
        // loads and stores, the accumulator's offset forms, immediates, FS
        {0x8A, 0x07}, {0x8B, 0x47, 0x02}, {0x66, 0x8B, 0x07}, {0x88, 0x27}, {0x89, 0x4F, 0x02}, {0x66, 0x89, 0x17},
        {0xA0, 0x10, 0x00}, {0xA1, 0x20, 0x00}, {0x66, 0xA1, 0x30, 0x00}, {0xA2, 0x40, 0x00}, {0xA3, 0x50, 0x00},
        {0x66, 0xA3, 0x60, 0x00}, {0xC6, 0x07, 0xC1}, {0xC7, 0x47, 0x02, 0x34, 0x12}, {0x66, 0xC7, 0x07, 0x78, 0x56, 0x34, 0x12},
        {0x67, 0x88, 0x5C, 0x24, 0x1C}, {0x67, 0x8A, 0x04, 0x33}, {0x64, 0x8A, 0x1F}, {0x64, 0x88, 0x07},
        // INC and DEC of memory
        {0xFF, 0x06, 0x34, 0x00}, {0xFE, 0x0F}, {0x66, 0xFF, 0x07}, {0xFE, 0x47, 0x03},
        // LEA
        {0x8D, 0x47, 0x50}, {0x66, 0x8D, 0x40, 0x01}, {0x67, 0x66, 0x8D, 0x58, 0x50}, {0x67, 0x66, 0x8D, 0x41, 0x01},
        {0x67, 0x66, 0x8D, 0x04, 0x70}, {0x67, 0x8D, 0x44, 0x8B, 0x10}, {0x67, 0x66, 0x8D, 0x87, 0x60, 0x95, 0xFF, 0xFF},
        // MOVZX, MOVSX
        {0x66, 0x0F, 0xB6, 0xC1}, {0x66, 0x0F, 0xB6, 0xC5}, {0x66, 0x0F, 0xB7, 0xC6}, {0x0F, 0xB6, 0xC4}, {0x66, 0x0F, 0xBE, 0xC1},
        {0x66, 0x0F, 0xBF, 0xC2}, {0x67, 0x66, 0x0F, 0xB6, 0x44, 0x24, 0x0C}, {0x0F, 0xB6, 0x07}, {0x66, 0x0F, 0xBF, 0x47, 0x02},
        {0x66, 0x0F, 0xB7, 0x07},
        // shifts of a register: by 1, by an immediate, by CL
        {0xD1, 0xF8}, {0x66, 0xD1, 0xF8}, {0xD0, 0xE8}, {0xD0, 0xEC}, {0xD1, 0xE0}, {0x66, 0xD1, 0xE2}, {0x66, 0xC1, 0xE3, 0x06},
        {0xC1, 0xEE, 0x03}, {0xC0, 0xE9, 0x02}, {0x66, 0xC1, 0xF8, 0x1F}, {0xC0, 0xE0, 0x07}, {0xD1, 0xF0}, {0xD0, 0xF8},
        {0x66, 0xD1, 0xE8}, {0xD3, 0xE0}, {0x66, 0xD3, 0xEA}, {0xD2, 0xF8}, {0xC0, 0xF8, 0x03}, {0x66, 0xD3, 0xE0},
        // shifts of memory
        {0xD0, 0x2E, 0x10, 0x00}, {0xD1, 0x27}, {0x66, 0xC1, 0x3F, 0x05}, {0xD3, 0x2F}, {0xC0, 0x27, 0x03},
        // the stack
        {0x50}, {0x66, 0x53}, {0x57}, {0x58}, {0x66, 0x5B}, {0x5D}, {0x66, 0x5E},
        // IMUL by a byte, a word or a dword immediate, by a register, by memory
        {0x6B, 0xDB, 0x50}, {0x6B, 0xC1, 0xF5}, {0x66, 0x6B, 0xD0, 0x7F}, {0x66, 0x6B, 0xDB, 0x80}, {0x69, 0xC3, 0x34, 0x92},
        {0x66, 0x69, 0xCA, 0x00, 0x00, 0x01, 0x00}, {0x66, 0x69, 0xFE, 0x01, 0x00, 0x00, 0x80}, {0x0F, 0xAF, 0xD8},
        {0x66, 0x0F, 0xAF, 0xCF}, {0x66, 0x0F, 0xAF, 0xD6}, {0x0F, 0xAF, 0x07}, {0x66, 0x6B, 0x16, 0x2C, 0x00, 0x05},
        {0x67, 0x0F, 0xAF, 0x44, 0x24, 0x04}, {0x69, 0x47, 0x02, 0x00, 0x01}, {0x69, 0xC2, 0x00, 0x01},
    };
    std::mt19937 random(13);
    auto value = [&] { return test_value(random); };
    for (const Bytes& instruction : instructions) {
        Bytes code = instruction;
        code.resize(16, 0x90);
        int compared = 0;
        for (int trial = 0; trial < 300; ++trial) {
            sim::LoopRegisters before;
            for (uint32_t& r : before.r) r = value();
            for (unsigned i : {3u, 5u, 6u, 7u}) before.r[i] = random() % 0x100;  // BX, BP, SI, DI
            before.r[4] = 0x200 + 2 * (random() % 0x80);                            // SP
            before.r[1] = (before.r[1] & ~0xFFu) | (random() % 12);  // CL: shift counts around a byte's width
            before.flags = 0x0202 | (random() & 0x8D5);
            Bytes memory(0x400);
            for (uint8_t& b : memory) b = (uint8_t)value();
            Bytes ours_memory = memory;
            sim::LoopRegisters ours = before;
            if (!sim::dos_between_waits_instruction(code.data(), ours, ours_memory.data())) {
                ASSERT_EQ(ours_memory, memory) << "refused but changed memory: " << testing::PrintToString(instruction);
                continue;
            }
            ++compared;
            sim::LoopRegisters theirs = emulate_with_memory(code, before, memory);
            for (unsigned i = 0; i < 8; ++i)
                ASSERT_EQ(ours.r[i], theirs.r[i]) << "register " << i << " of " << testing::PrintToString(instruction);
            ASSERT_EQ(ours.flags & 0x8D5, theirs.flags & 0x8D5)
                << "flags of " << testing::PrintToString(instruction) << " from " << std::hex << before.flags << " on "
                << before.r[0] << " " << before.r[1] << " " << before.r[2];
            ASSERT_EQ(ours_memory, memory) << "memory after " << testing::PrintToString(instruction);
        }
        EXPECT_GT(compared, 100) << testing::PrintToString(instruction);
    }
}

// What the loops may not hold is refused: memory writes, stores, carries in,
// the stack, string and flag instructions.
TEST(DosFastForward, InstructionsOutsideTheLoopsAreRefused) {
    for (Bytes b : std::vector<Bytes>{{0x88, 0x07}, {0x89, 0x47, 0x02}, {0x01, 0x07}, {0x11, 0xC8}, {0x19, 0xC8},
                                      {0x50}, {0x9C}, {0xAA}, {0xF3, 0xAA}, {0xF9}, {0xFF, 0x07}, {0xD1, 0xE0},
                                      {0xCD, 0x21}, {0xEE}, {0x8E, 0xD0}, {0xF7, 0xF1}}) {
        Bytes code = b;
        code.resize(16, 0x90);
        sim::LoopRegisters regs{};
        EXPECT_FALSE(sim::dos_loop_instruction(code.data(), regs)) << testing::PrintToString(b);
    }
}

#endif

}  // namespace
