// The program loader: reads the .COM file, lays out the program segment
// prefix (INT 20h, the top of memory, the command tail) and the program
// behind it, DOS's own stubs and vectors, and the processor's registers as
// DOS leaves them when it starts a .COM program; and the counters a run
// leaves behind for the tests and the benchmark.
#include "sim/dos/dos_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if LUMI_HAVE_X86EMU
#include "sim/dos/pc.h"
#endif

namespace sim {

#if LUMI_HAVE_X86EMU

namespace dos {

thread_local uint64_t instructions_executed = 0;
thread_local uint32_t vectors_after_run[256];
thread_local uint64_t instructions_skipped = 0;
thread_local uint64_t instructions_fast_forwarded = 0;

DosPc::DosPc(Machine& machine, std::vector<uint8_t> image, const std::string& tail)
    : m_(machine), instruction_(machine.config().cpu.instruction), ram_(ADDRESS_MASK + 1, 0) {
    emu_ = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
    emu_->_private = this;
    x86emu_set_memio_handler(emu_, &DosPc::memio);
    x86emu_set_intr_handler(emu_, &DosPc::intr);
    x86emu_set_code_handler(emu_, &DosPc::code_check);
    tsc_ = &emu_->x86.R_TSC;
    synced_ = *tsc_;
    instructions_skipped = 0;
    instructions_fast_forwarded = 0;
    if (machine.config().fast_forward) {
        kinds_ = OPCODE_KIND_FAST_FORWARD.data();
        loop_misses_.assign(ADDRESS_MASK + 1, 0);
        loop_op_index_.assign(ADDRESS_MASK + 1, 0);
    }

    // The program segment prefix: INT 20h at 0, the top of memory at 2,
    // the command tail at 80h ended by CR.
    uint8_t* psp = &ram_[(uint32_t)DOS_LOAD_SEGMENT * 16];
    psp[0] = 0xCD;
    psp[1] = 0x20;
    psp[2] = (uint8_t)DOS_MEMORY_TOP;
    psp[3] = (uint8_t)(DOS_MEMORY_TOP >> 8);
    psp[0x80] = (uint8_t)tail.size();
    std::memcpy(psp + 0x81, tail.data(), tail.size());
    psp[0x81 + tail.size()] = '\r';
    std::memcpy(psp + 0x100, image.data(), image.size());
    // The stack: SP = FFFEh with a 0 word on it, so a near return reaches INT 20h.
    psp[0xFFFE] = 0;
    psp[0xFFFF] = 0;

    // DOS's stubs and the vectors that point at them.
    const uint8_t stubs[][4] = {{0xCD, INT_BREAK_NOTED, 0xCF, 0}, {0xCD, INT_CTRL_C_END, 0xCF, 0},
                                {0xCD, INT_CRITICAL_MESSAGE, 0xCF, 0}, {0xCD, INT_CTRL_C_DONE, 0, 0},
                                {0xCD, INT_CRITICAL_DONE, 0, 0}};
    std::memcpy(&ram_[(uint32_t)DOS_SEGMENT * 16], stubs, sizeof stubs);
    set_vector(0x1B, DOS_SEGMENT, STUB_BREAK);
    set_vector(0x23, DOS_SEGMENT, STUB_CTRL_C);
    set_vector(0x24, DOS_SEGMENT, STUB_CRITICAL);

    for (sel_t* s : {emu_->x86.R_CS_SEL, emu_->x86.R_DS_SEL, emu_->x86.R_ES_SEL, emu_->x86.R_SS_SEL})
        x86emu_set_seg_register(emu_, s, DOS_LOAD_SEGMENT);
    x86emu_set_seg_register(emu_, emu_->x86.R_FS_SEL, 0);
    x86emu_set_seg_register(emu_, emu_->x86.R_GS_SEL, 0);
    emu_->x86.R_EIP = 0x100;
    emu_->x86.R_ESP = 0xFFFE;
    emu_->x86.R_EFLG = F_IF | F_ALWAYS_ON;  // DOS starts a program with interrupts enabled
    interrupts_ = m_.interrupts_enabled();
}

DosPc::~DosPc() {
    instructions_executed = *tsc_;
    for (unsigned n = 0; n < 256; ++n) vectors_after_run[n] = vector((uint8_t)n);
    x86emu_done(emu_);
}

}  // namespace dos

uint64_t dos_instructions_executed() { return dos::instructions_executed; }
uint32_t dos_vector_after_run(uint8_t number) { return dos::vectors_after_run[number]; }
uint64_t dos_instructions_skipped() { return dos::instructions_skipped; }
uint64_t dos_instructions_fast_forwarded() { return dos::instructions_fast_forwarded; }

uint32_t dos_initial_vector(uint8_t number) {
    using namespace dos;
    uint16_t stub = number == 0x1B ? STUB_BREAK : number == 0x23 ? STUB_CTRL_C : STUB_CRITICAL;
    return number == 0x1B || number == 0x23 || number == 0x24 ? (uint32_t)DOS_SEGMENT << 16 | stub : 0;
}

#else  // no x86 emulator in this build

uint64_t dos_instructions_executed() { return 0; }
uint32_t dos_vector_after_run(uint8_t) { return 0; }
uint64_t dos_instructions_skipped() { return 0; }
uint64_t dos_instructions_fast_forwarded() { return 0; }
uint32_t dos_initial_vector(uint8_t) { return 0; }

#endif

bool read_dos_program(const std::string& path, std::vector<uint8_t>& image, std::string& error) {
    image.clear();
    // Non-blocking, so that a named pipe without a writer does not hold the
    // run; only a regular file is read, so a device such as /dev/zero is
    // never read without end.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the DOS program " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        error = "cannot read the DOS program " + path + ": " + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = "the DOS program " + path + " is a folder, not a .COM file";
    } else if (!S_ISREG(st.st_mode)) {
        error = "the DOS program " + path + " is not a regular file";
    } else {
        // One byte more than a .COM file may hold tells a file that is too big
        // (or grew since fstat) from one that just fits.
        image.resize(DOS_COM_MAX_BYTES + 1);
        size_t got = 0;
        for (;;) {
            ssize_t n = ::read(fd, image.data() + got, image.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "cannot read the DOS program " + path + ": " + std::strerror(errno);
                break;
            }
            got += (size_t)n;
            if (n == 0 || got == image.size()) {
                ok = true;
                break;
            }
        }
        image.resize(got);
        if (ok && got == 0) {
            ok = false;
            error = "the DOS program " + path + " is empty";
        } else if (ok && got > DOS_COM_MAX_BYTES) {
            ok = false;
            error = "the DOS program " + path + " is too big for a .COM file (more than 65280 bytes)";
        }
    }
    ::close(fd);
    if (!ok) image.clear();
    return ok;
}

}  // namespace sim
