// What `cmake --install` delivers: the man pages (every option of the
// programs' --help has its entry there and none is left over; man renders
// them without a warning), the bash completion (the options and values it
// offers are the programs'), and an installed tree that runs from any
// folder with nothing of the build's.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/modes.h"
#include "sim/profile.h"
#include "tests/commands.h"
#include "tests/harness.h"

namespace {

using lumitest::Output;
using lumitest::run;
using lumitest::ScratchDir;

const std::string MAN_DIR = LUMI_MAN_DIR;
const std::string COMPLETION = std::string(LUMI_SOURCE_DIR) + "/apps/completion.bash";

// `s` as one word for the shell.
std::string sh_word(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "(none)" : text;
}

// The option entries of a --help text, each its name and the form of its
// value as the help writes them: "/bn", "--display auto|window|terminal|none".
std::set<std::string> help_entries(const std::string& help) {
    static const std::regex entry("^  ([-/][^ ]+)(?: ([^ ]+))?(?:  .*)?$");
    std::set<std::string> entries;
    std::smatch m;
    for (const std::string& line : lines_of(help))
        if (std::regex_match(line, m, entry)) entries.insert(m[1].str() + (m[2].matched ? " " + m[2].str() : ""));
    return entries;
}

// The tags of a man page's OPTIONS section as man shows them, each
// alternative of a tag ("--help, -h, /?") that is a long option or a slash
// argument.  Every tag is rendered on a line of its own (a tag shorter than
// the indent shares its line with the text otherwise).
std::set<std::string> man_entries(const std::string& page) {
    Output o = run("sed 's/^\\.TP$/.TP 1n/' " + sh_word(page) + " | groff -man -Tascii -P-cbou");
    std::set<std::string> entries;
    bool options = false;
    for (const std::string& line : lines_of(o.text)) {
        if (!line.empty() && line[0] != ' ') options = line == "OPTIONS";
        if (!options || line.rfind("       ", 0) != 0 || line.size() < 8 || (line[7] != '-' && line[7] != '/'))
            continue;
        std::string tag = line.substr(7);
        for (size_t start = 0; start < tag.size();) {
            size_t end = tag.find(", ", start);
            if (end == std::string::npos) end = tag.size();
            std::string alternative = tag.substr(start, end - start);
            if (std::regex_match(alternative, std::regex("(--|/)[a-z].*"))) entries.insert(alternative);
            start = end + 2;
        }
    }
    return entries;
}

struct Page {
    const char* name;
    std::string program;
};

void PrintTo(const Page& p, std::ostream* os) { *os << p.name; }

const Page PAGES[] = {{"lumigrab.1", lumitest::LUMIGRAB}, {"lumisim.1", lumitest::LUMISIM}};

class ManPage : public ::testing::TestWithParam<Page> {};

TEST_P(ManPage, HasAnEntryForEveryOptionOfTheHelpAndNoOther) {
    if (!lumitest::have_tool("groff"))
        GTEST_SKIP() << "needs groff (Debian: groff-base; tools/install-deps installs it)";
    const Page& p = GetParam();
    Output help = run(p.program + " --help", false);
    ASSERT_EQ(help.status, 0);
    std::set<std::string> in_help = help_entries(help.text), in_page = man_entries(MAN_DIR + "/" + p.name);
    ASSERT_GE(in_help.size(), 8u) << help.text;
    std::set<std::string> missing, extra;
    for (const std::string& e : in_help)
        if (!in_page.count(e)) missing.insert(e);
    for (const std::string& e : in_page)
        if (!in_help.count(e)) extra.insert(e);
    EXPECT_TRUE(missing.empty()) << p.name << " lacks " << joined(missing);
    EXPECT_TRUE(extra.empty()) << p.name << " has entries the help does not: " << joined(extra);
}

TEST_P(ManPage, RendersWithoutAWarningWithItsSections) {
    if (!lumitest::have_tool("man") || !lumitest::have_tool("groff"))
        GTEST_SKIP() << "needs man and groff (Debian: man-db, groff-base; tools/install-deps installs them)";
    const std::string page = MAN_DIR + "/" + GetParam().name;
    for (const std::string& file : {page, page + ".gz"}) {
        SCOPED_TRACE(file);
        Output warnings = run("MANWIDTH=80 man --warnings -l " + sh_word(file) + " 2>&1 >/dev/null", false);
        EXPECT_EQ(warnings.status, 0);
        EXPECT_EQ(warnings.text, "");
    }
    Output groff = run("groff -man -ww -z " + sh_word(page));
    EXPECT_EQ(groff.text, "");
    Output shown = run("MANWIDTH=80 man -l " + sh_word(page) + " 2>/dev/null", false);
    std::set<std::string> sections;
    for (const std::string& line : lines_of(shown.text))
        if (!line.empty() && line[0] != ' ') sections.insert(line);
    for (const char* section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"})
        EXPECT_TRUE(sections.count(section)) << section;
    // The installed folders are filled in: no file is named at the root.
    EXPECT_FALSE(std::regex_search(shown.text, std::regex("\n +/(lumimedia\\.so|LUMIGRAB\\.COM|README\\.md)")))
        << shown.text;
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPage, ::testing::ValuesIn(PAGES), [](const auto& info) {
    const std::string name = info.param.name;
    return name.substr(0, name.find('.'));
});

// What the completion registered for `words[0]` offers for the last of
// `words`, in the folder `dir`, with `environment` before the shell.
std::set<std::string> completions(const std::string& script, const std::vector<std::string>& words,
                                  const std::string& dir, const std::string& environment = "") {
    std::string array, line;
    for (const std::string& w : words) {
        array += " " + sh_word(w);
        line += (line.empty() ? "" : " ") + w;
    }
    const std::string command = words[0].substr(words[0].rfind('/') + 1);
    // As bash calls it: the function `complete -F` names, with the command,
    // the word and the word before it.
    std::string shell = "source " + sh_word(script) + "\n";
    shell += "COMP_WORDS=(" + array + ")\n";
    shell += "COMP_CWORD=" + std::to_string(words.size() - 1) + "\n";
    shell += "COMP_LINE=" + sh_word(line) + "\nCOMP_POINT=${#COMP_LINE}\n";
    shell += "f=$(complete -p " + command + " | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n";
    shell += "[ -n \"$f\" ] || exit 9\n";
    shell += "$f \"${COMP_WORDS[0]}\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    shell += "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    Output o =
        run("cd " + sh_word(dir) + " && " + environment + " bash --norc --noprofile -c " + sh_word(shell), false);
    EXPECT_EQ(o.status, 0) << o.text;
    std::set<std::string> names;
    for (const std::string& name : lines_of(o.text))
        if (!name.empty()) names.insert(name);
    return names;
}

struct CompletionCase {
    const char* name;
    std::vector<std::string> words;
    std::set<std::string> offered;
};

void PrintTo(const CompletionCase& c, std::ostream* os) {
    for (const std::string& w : c.words) *os << (&w == &c.words[0] ? w.substr(w.rfind('/') + 1) : " '" + w + "'");
}

std::vector<CompletionCase> completion_cases() {
    using lumitest::LUMIGRAB;
    using lumitest::LUMISIM;
    std::set<std::string> profiles = {"list"}, modes;
    for (const sim::CpuProfile& p : sim::cpu_profiles()) profiles.insert(p.name);
    for (const mode_row& row : mode_table)
        if (row.capture != capture_routine::none) modes.insert("/m" + std::to_string(row.option));
    return {
        {"Processors", {LUMISIM, "--cpu", ""}, profiles},
        {"OptionsByPrefix", {LUMISIM, "--sig"}, {"--signal", "--signal-loss-after", "--signal-start-after"}},
        {"LumigrabOptionsByPrefix", {LUMIGRAB, "--h"}, {"--help", "--hold"}},
        {"Adapters", {LUMISIM, "--adapter", ""}, {"auto", "vga", "et3000", "paradise", "ati"}},
        {"DriveFaults", {LUMISIM, "--board", "none", "--drive-fault", ""}, {"write-protect", "not-ready"}},
        {"Signals", {LUMISIM, "--signal", "p"}, {"pal"}},
        {"Displays", {LUMIGRAB, "--display", ""}, {"auto", "window", "terminal", "none"}},
        {"HoldKeywords", {LUMISIM, "--hold", ""}, {"key", "none"}},
        {"SpeedKeywords", {LUMIGRAB, "--speed", ""}, {"realtime", "max"}},
        {"AfterAColon", {LUMISIM, "--scene", "testcard", ":", "mo"}, {"moving"}},
        {"Modes", {LUMISIM, "--keys", "auto", "--", "/m"}, modes},
        {"SlashArguments", {LUMIGRAB, "/b100", "/"}, {"/b", "/k", "/m", "/h", "/v", "/p", "/d", "/c"}},
        {"NoOptionAfterTheDriversArguments", {LUMIGRAB, "/b100", "--di"}, {}},
        {"Files", {LUMIGRAB, "--record", "r"}, {"run.gif", "rules"}},
        {"PngFiles", {LUMISIM, "--screenshot", "s"}, {"shot.png", "sub"}},
        {"Folders", {LUMISIM, "--drive", "s"}, {"sub"}},
        {"ThePicture", {LUMIGRAB, "--speed", "4", "/m18", "s"}, {"shot.png", "shot.txt", "sub"}},
    };
}

class Completion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, OffersWhatTheProgramTakes) {
    if (!lumitest::have_tool("bash")) GTEST_SKIP() << "needs bash";
    const CompletionCase& c = GetParam();
    ScratchDir dir;
    for (const char* file : {"run.gif", "shot.png", "shot.txt"}) lumitest::write_file(dir.file(file), "");
    for (const char* folder : {"rules", "sub"}) std::filesystem::create_directory(dir.file(folder));
    std::set<std::string> offered = completions(COMPLETION, c.words, dir.path());
    EXPECT_EQ(joined(offered), joined(c.offered));
}

INSTANTIATE_TEST_SUITE_P(Words, Completion, ::testing::ValuesIn(completion_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The build installed under a prefix in a scratch folder, which is then
// moved: the programs run from another folder with a PATH of only the
// prefix's bin and the system's, the media module and the DOS program
// found where they were installed.
TEST(Install, RunsFromAnyFolderWithNothingOfTheBuild) {
    ScratchDir dir;
    const std::string staged = dir.file("staged"), prefix = dir.file("moved");
    const std::string web = std::string(LUMI_BUILD_DIR) + "/web";
    auto web_whole = [&] {
        return std::filesystem::exists(web + "/lumigrab.wasm") && std::filesystem::exists(web + "/lumigrab.js");
    };
    const bool web_whole_before = web_whole();
    Output installed = run(std::string(LUMI_CMAKE_COMMAND) + " --install " + sh_word(LUMI_BUILD_DIR) + " --prefix " +
                           sh_word(staged) + " >/dev/null");
    ASSERT_EQ(installed.status, 0) << installed.text;
    std::filesystem::rename(staged, prefix);
    for (const std::string& file : std::vector<std::string>{
             "bin/lumigrab", "bin/lumisim", std::string(LUMI_INSTALL_MODULEDIR) + "/lumimedia.so",
             "share/man/man1/lumigrab.1.gz", "share/man/man1/lumisim.1.gz",
             "share/bash-completion/completions/lumigrab", "share/bash-completion/completions/lumisim",
             "share/lumigrab/LUMIGRAB.COM", "share/lumigrab/README.TXT", "share/doc/lumigrab/README.md"})
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/" + file)) << file;
    // The web page is installed when the build made it whole, and only then
    // (unless the web page's own test made it meanwhile).
    if (web_whole() == web_whole_before) {
        for (const char* file : {"index.html", "lumigrab.js", "lumigrab.wasm"}) {
            EXPECT_EQ(std::filesystem::exists(prefix + "/share/lumigrab/web/" + file), web_whole_before) << file;
        }
    }
    // The module is not beside the programs, so a run that needs it shows
    // that they find it in its own folder.
    std::set<std::string> in_bin;
    for (const auto& e : std::filesystem::directory_iterator(prefix + "/bin")) in_bin.insert(e.path().filename());
    EXPECT_EQ(joined(in_bin), "lumigrab, lumisim");

    const std::string environment =
        "env -i HOME=" + sh_word(dir.path()) + " PATH=" + sh_word(prefix + "/bin:/usr/bin:/bin");
    ScratchDir reference, work;
    ASSERT_EQ(
        run("cd " + sh_word(reference.path()) + " && " + lumitest::LUMIGRAB + " --display none pic.pcx </dev/null")
            .status,
        0);
    struct RunCase {
        const char* command;
        const char* picture;
    };
    const RunCase runs[] = {
        {"lumigrab --display none pic.pcx", "pic.pcx"},
        {"lumigrab --display none --record run.gif rec.pcx", "rec.pcx"},
        {"lumisim --keys auto --dos \"$P/share/lumigrab/LUMIGRAB.COM\" -- DOS.PCX", "DOS.PCX"},
    };
    // Where the system lets a test have a mount namespace of its own, the
    // build and source trees are hidden under empty folders for the runs.
    const bool hide = run("unshare -rm true").status == 0;
    std::string hiding;
    if (hide) {
        for (const char* tree : {LUMI_BUILD_DIR, LUMI_SOURCE_DIR})
            hiding += "mount -t tmpfs none " + sh_word(tree) + " 2>/dev/null; ";
        hiding += "test ! -e " + sh_word(std::string(LUMI_SOURCE_DIR) + "/CMakeLists.txt") + " || exit 9; ";
    }
    for (const RunCase& r : runs) {
        SCOPED_TRACE(std::string(r.command) + (hide ? ", the trees hidden" : ""));
        const std::string command = hiding + "cd " + sh_word(work.path()) + " && " + environment +
                                    " P=" + sh_word(prefix) + " sh -c " + sh_word(r.command) + " </dev/null";
        Output o = run(hide ? "unshare -rm sh -c " + sh_word(command) : command);
        EXPECT_EQ(o.status, 0) << o.text;
        EXPECT_TRUE(work.exists(r.picture));
        EXPECT_TRUE(lumitest::read_file(work.file(r.picture)) == lumitest::read_file(reference.file("pic.pcx")));
    }
    EXPECT_TRUE(work.exists("run.gif") && std::filesystem::file_size(work.file("run.gif")) > 1000);

    if (lumitest::have_tool("man")) {
        const std::string page = prefix + "/share/man/man1/lumigrab.1.gz";
        EXPECT_EQ(run("MANWIDTH=80 man --warnings -l " + sh_word(page) + " 2>&1 >/dev/null", false).text, "");
        EXPECT_NE(run("MANWIDTH=80 man -l " + sh_word(page)).text.find("lumigrab - capture"), std::string::npos);
    }
    // The pages name the folders under the prefix installed under, not the
    // one the build was configured with.
    EXPECT_NE(run("gzip -dc " + sh_word(prefix + "/share/man/man1/lumisim.1.gz"))
                  .text.find(staged + "/share/lumigrab/LUMIGRAB.COM"),
              std::string::npos);
    std::set<std::string> profiles = completions(prefix + "/share/bash-completion/completions/lumisim",
                                                 {"lumisim", "--cpu", "386"}, work.path(), environment);
    EXPECT_EQ(joined(profiles), "386dx33, 386sx16");
}

}  // namespace
