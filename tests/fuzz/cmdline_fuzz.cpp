// Fuzz target: the command line.  The input is a DOS command tail (the
// text after the program name, as DOS leaves it at PSP:81h); it is split
// as the DOS program splits it, and the driver runs with those arguments
// on a simulated PC without the card, so every run ends soon after the
// option scan and the summary ("No Video Signal Detected").
//
// An input that starts with a NUL byte is instead a native argument list:
// NUL-separated words, which may hold blanks and tabs, as the Linux front
// ends pass them.  One that starts with byte 01h runs with the card at
// 220h, the camera going dark after the number of fields its second byte
// gives (modulo 64): detection, calibration and the start of a capture, the
// run still ending before any file is written; the command tail follows.
// Either way the whole command line stays within what DOS could pass (126
// characters).
//
// Each argument is copied into a heap block of exactly its size, so a read
// past the end of an argument is caught.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "driver/driver.h"
#include "targets/dos/command_tail.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t MAX_TAIL = 126;

// The arguments split from a command tail, checked against the rules of
// the split: words of neither blanks nor tabs, in order, at most
// DOS_MAX_ARGS - 1 of them.
std::vector<std::string> split_tail(const uint8_t* data, size_t size) {
    uint8_t tail[128];
    memset(tail, '\r', sizeof tail);
    tail[0] = (uint8_t)size;
    memcpy(tail + 1, data, size);
    char text[128];
    char* argv[DOS_MAX_ARGS + 1];
    int argc = split_command_tail(tail, text, "LUMIGRAB", argv);
    if (argc < 1 || argc > DOS_MAX_ARGS || argv[argc] != nullptr || strcmp(argv[0], "LUMIGRAB") != 0) abort();
    // The words the split must find: the text up to the first CR or NUL,
    // cut at blanks and tabs.
    std::vector<std::string> expected;
    std::string word;
    for (size_t i = 0; i <= size; ++i) {
        char c = i < size ? (char)data[i] : '\r';
        if (c == '\r' || c == 0 || c == ' ' || c == '\t') {
            if (!word.empty()) expected.push_back(word);
            word.clear();
            if (c == '\r' || c == 0) break;
        } else {
            word += c;
        }
    }
    if (expected.size() > DOS_MAX_ARGS - 1) expected.resize(DOS_MAX_ARGS - 1);
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words != expected) abort();
    return words;
}

std::vector<std::string> split_native(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += (char)data[i];
        }
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_TAIL + 2) return -1;
    bool native = size > 0 && data[0] == 0;
    bool card = size > 1 && data[0] == 1;
    int64_t dark_after = card ? data[1] % 64 : -1;
    if (card) data += 2, size -= 2;
    if (!native && size > MAX_TAIL) return -1;
    std::vector<std::string> words = native ? split_native(data, size) : split_tail(data, size);

    std::vector<char*> argv;
    static char program[] = "LUMIGRAB";
    argv.push_back(program);
    for (const std::string& w : words) {
        char* copy = (char*)malloc(w.size() + 1);
        memcpy(copy, w.c_str(), w.size() + 1);
        argv.push_back(copy);
    }
    argv.push_back(nullptr);

    lumifuzz::Guard guard;
    static const sim::MachineConfig c = [] {
        sim::MachineConfig c = lumifuzz::config(60 * sim::PS_PER_S);
        c.board_port.reset();
        // Memory reads of 20 us: the speed measurement's waits for the tick
        // edge take some ten thousand reads instead of half a million.  The
        // driver times itself against the tick, so any profile suits it.
        c.cpu.memory = 20 * sim::PS_PER_US;
        return c;
    }();
    {
        sim::MachineConfig config = c;
        if (card) {
            config.board_port = 0x220;
            config.signal_loss_after = dark_after;
            config.cpu = sim::default_cpu_profile();  // the card's protocol waits are timed as on a PC
        }
        sim::Machine m(config);
        sim::RunResult r = m.run_with([&] {
            reset_program_data();
            lumigrab_main((int)argv.size() - 1, argv.data());
        });
        // Every run ends with the usage text or the missing signal, status
        // 1, and writes nothing (the camera goes dark before a capture's
        // 640 fields).
        if (!r.failure.empty() || r.exit_status != 1 || !m.files_written().empty()) {
            fprintf(stderr, "lumifuzz: the run ended with status %d (%s), %zu files\n", r.exit_status,
                    r.failure.c_str(), m.files_written().size());
            abort();
        }
    }
    for (size_t i = 1; i + 1 < argv.size(); ++i) free(argv[i]);
    lumifuzz::clear_drive();
    return 0;
}
