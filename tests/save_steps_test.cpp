// The save's file steps against what comes from outside the run: a signal
// of the host (SIGINT, SIGTERM, SIGHUP, SIGQUIT) at any step, and another
// program saving the same name between two of the steps.  Each run is a
// child process that stops itself (SIGSTOP, the machine's late-signal knob)
// just before one DOS call; the test then sends the real signal from
// outside, or changes the folder, and lets the child go on.  Natively and
// in LUMIGRAB.COM on the emulated 386.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "targets/sim/run_driver.h"
#include "sim/dos/dos_runner.h"
#include "tests/commands.h"
#include "tests/dos_harness.h"
#include "tests/harness.h"

namespace {

using lumitest::ScratchDir;

const std::string OLD = "old picture";

bool can_run_dos() {
    return sim::dos_runner_available() && std::filesystem::exists(lumitest::dos_program_path());
}

std::string which(bool dos) { return dos ? "dos" : "native"; }

// What a folder holds, name by name; a complete mode-19 picture as "new".
std::map<std::string, std::string> contents(const ScratchDir& dir) {
    std::map<std::string, std::string> m;
    for (const std::string& name : dir.entries()) {
        std::string f = lumitest::read_file(dir.file(name));
        bool picture = f.size() > 128 + 769 && f[0] == 0x0A && f[1] == 0x05 && f[f.size() - 769] == 0x0C;
        m[name] = picture ? "new" : f;
    }
    return m;
}

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A DOS call of the run: its INT 21h function and which call of that
// function it is (1 the first).
struct Call {
    uint8_t function;
    int nth;
};

struct ChildEnd {
    bool stopped = false;  // the child stopped itself at the call
    int status = -1;       // its exit status; -1 when it did not exit
    std::string console;   // the run's console text
};

// Runs `args` in a child process on a machine in `dir`, which stops itself
// at `at`; `meanwhile` runs in the test while it stands still, and the
// child then goes on to its end.
ChildEnd run_stopped_at(const ScratchDir& dir, bool dos, const std::vector<std::string>& args, Call at,
                        const std::function<void(pid_t)>& meanwhile) {
    int out[2];
    ChildEnd end;
    if (pipe(out) != 0) return end;
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);  // SIGQUIT unhandled would leave a core file
        for (int sig : SIGNALS) signal(sig, SIG_DFL);  // as a program started from a terminal has them
        sim::MachineConfig c = lumitest::config_in(dir);
        c.catch_signals = true;
        c.testing.late_signal = SIGSTOP;
        c.testing.late_keys_function = at.function;
        c.testing.late_keys_at_call = at.nth;
        sim::Machine m(c);
        sim::RunResult r = dos ? sim::run_dos_program(m, lumitest::dos_program_path(), args) : sim::run_driver(m, args);
        std::string text = r.failure.empty() ? r.console : "failure: " + r.failure;
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(out[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += (size_t)n;
        }
        _exit(r.failure.empty() ? r.exit_status : 99);
    }
    close(out[1]);
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, WUNTRACED) == pid && WIFSTOPPED(st)) {
        end.stopped = true;
        meanwhile(pid);
        kill(pid, SIGCONT);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) end.console.append(buf, (size_t)n);
    close(out[0]);
    if (pid > 0 && (WIFSTOPPED(st) || !(WIFEXITED(st) || WIFSIGNALED(st)))) waitpid(pid, &st, 0);
    if (WIFEXITED(st)) end.status = WEXITSTATUS(st);
    return end;
}

// The steps of a save over an old picture, as DOS calls: the look at the
// old picture's attributes, the temporary file PIC.$$$ made, closed once
// written, renamed to PIC.PCX (refused: the name is taken), PIC.PCX aside
// to PIC.$$$ (refused: ours) and to PIC.$$0, PIC.$$$ to PIC.PCX, and the
// old picture deleted.
struct Step {
    const char* name;
    Call call;
};

void PrintTo(const Step& s, std::ostream* os) { *os << s.name; }

const Step SAVE_STEPS[] = {
    {"LookUp", {0x43, 1}},         {"CreateTemporary", {0x5B, 1}}, {"CloseTemporary", {0x3E, 1}},
    {"PlaceRefused", {0x56, 1}},   {"AsideRefused", {0x56, 2}},    {"MoveAside", {0x56, 3}},
    {"PutInPlace", {0x56, 4}},     {"DeleteOld", {0x41, 1}},
};

class SignalAtSaveStep : public ::testing::TestWithParam<std::tuple<Step, int, bool>> {};

// Held until the steps are done: the new picture is complete under its
// name, nothing of the save's is beside it, and the run ends as an
// interrupted run.
TEST_P(SignalAtSaveStep, EndsTheRunWithOnePictureAndNoSideFile) {
    const Step& step = std::get<0>(GetParam());
    int sig = std::get<1>(GetParam());
    bool dos = std::get<2>(GetParam());
    if (dos && !can_run_dos()) GTEST_SKIP() << "no emulator or no LUMIGRAB.COM";
    ScratchDir dir;
    lumitest::write_file(dir.file("PIC.PCX"), OLD);
    ChildEnd end = run_stopped_at(dir, dos, {"PIC.PCX"}, step.call, [&](pid_t pid) { kill(pid, sig); });
    ASSERT_TRUE(end.stopped) << "the run made no such call";
    EXPECT_EQ(end.status, 1) << end.console;
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"PIC.PCX", "new"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalAtSaveStep,
    ::testing::Combine(::testing::ValuesIn(SAVE_STEPS), ::testing::ValuesIn(SIGNALS), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Step, int, bool>>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + sigabbrev_np(std::get<1>(i.param)) + "_" +
               which(std::get<2>(i.param));
    });

// A signal before the save (at the summary screen's first line) ends the
// run there: the old picture stays and nothing is written.
class SignalBeforeSave : public ::testing::TestWithParam<bool> {};

TEST_P(SignalBeforeSave, KeepsTheOldPicture) {
    bool dos = GetParam();
    if (dos && !can_run_dos()) GTEST_SKIP() << "no emulator or no LUMIGRAB.COM";
    ScratchDir dir;
    lumitest::write_file(dir.file("PIC.PCX"), OLD);
    ChildEnd end = run_stopped_at(dir, dos, {"PIC.PCX"}, {0x40, 1}, [](pid_t pid) { kill(pid, SIGTERM); });
    ASSERT_TRUE(end.stopped);
    EXPECT_EQ(end.status, 1) << end.console;
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"PIC.PCX", OLD}}));
}

INSTANTIATE_TEST_SUITE_P(Both, SignalBeforeSave, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return which(i.param); });

// Another program saving the same name at the same time changes the folder
// between two of our steps.  It puts its picture under the name between
// our move of the old one aside and our rename into place: its picture
// replaced the one we moved aside, and ours replaces it in turn, as two
// saves one after the other would.  Or it moves the old picture away (to
// its own side name) between our refused rename and our move aside: the
// name is free, and ours takes it.  Either way: status 0, our picture under
// the name, no side file of ours, and no word of an old picture kept under
// a side name.
struct OtherSave {
    const char* name;
    Call at;
    std::function<void(const ScratchDir&)> change;
};

void PrintTo(const OtherSave& o, std::ostream* os) { *os << o.name; }

class OtherSaveMeanwhile : public ::testing::TestWithParam<std::tuple<OtherSave, bool>> {};

TEST_P(OtherSaveMeanwhile, OursEndsUnderTheNameAndNothingIsLeftBeside) {
    const auto& [other, dos] = GetParam();
    if (dos && !can_run_dos()) GTEST_SKIP() << "no emulator or no LUMIGRAB.COM";
    ScratchDir dir;
    lumitest::write_file(dir.file("PIC.PCX"), OLD);
    ChildEnd end = run_stopped_at(dir, dos, {"PIC.PCX"}, other.at, [&](pid_t) { other.change(dir); });
    ASSERT_TRUE(end.stopped);
    EXPECT_EQ(end.status, 0) << end.console;
    EXPECT_EQ(end.console.find("kept"), std::string::npos) << end.console;
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"PIC.PCX", "new"}}));
}

const OtherSave OTHER_SAVES[] = {
    {"PutsItsPictureBetweenOurRenames", {0x56, 4},
     [](const ScratchDir& dir) { lumitest::write_file(dir.file("PIC.PCX"), "another's"); }},
    {"TakesTheOldPictureBeforeOurMoveAside", {0x56, 2},
     [](const ScratchDir& dir) { std::filesystem::remove(dir.file("PIC.PCX")); }},
};

INSTANTIATE_TEST_SUITE_P(Table, OtherSaveMeanwhile, ::testing::Combine(::testing::ValuesIn(OTHER_SAVES), ::testing::Bool()),
                         [](const auto& i) { return std::string(std::get<0>(i.param).name) + "_" + which(std::get<1>(i.param)); });

// The commands themselves: a signal while the run waits for a key that
// never comes (standard input a pipe held open) ends it as an interrupted
// run, status 1, and the old picture stays.
class CommandSignalled : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(CommandSignalled, EndsAsAnInterruptedRun) {
    int sig = std::get<0>(GetParam());
    bool dos = std::get<1>(GetParam());
    if (dos && !can_run_dos()) GTEST_SKIP() << "no emulator or no LUMIGRAB.COM";
    ScratchDir dir;
    lumitest::write_file(dir.file("PIC.PCX"), OLD);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        for (int sig : SIGNALS) signal(sig, SIG_DFL);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(in[0], 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        close(in[1]);
        if (chdir(dir.path().c_str()) != 0) _exit(98);
        if (dos)
            execl(lumitest::LUMISIM.c_str(), "lumisim", "--display", "none", "--dos",
                  lumitest::dos_program_path().c_str(), "--", "PIC.PCX", (char*)nullptr);
        else
            execl(lumitest::LUMIGRAB.c_str(), "lumigrab", "--display", "none", "PIC.PCX", (char*)nullptr);
        _exit(97);
    }
    close(in[0]);
    // Once the run waits in ppoll, it waits for the key (the DOS program
    // looks for one before its first DOS call already).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < until) {
        std::string call = lumitest::read_file("/proc/" + std::to_string(pid) + "/syscall");
        waiting = call.rfind(std::to_string(SYS_ppoll) + " ", 0) == 0;
        if (!waiting) usleep(2000);
    }
    EXPECT_TRUE(waiting) << "the run never waited for a key";
    kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    close(in[1]);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"PIC.PCX", OLD}}));
}

INSTANTIATE_TEST_SUITE_P(Table, CommandSignalled, ::testing::Combine(::testing::ValuesIn(SIGNALS), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& i) {
                             return std::string(sigabbrev_np(std::get<0>(i.param))) + "_" + which(std::get<1>(i.param));
                         });

}  // namespace
