// The DOS package build/dos/LUMIGRAB.ZIP, unpacked as a DOS user unpacks
// it (Info-ZIP's unzip): its layout and names, its dates, the LSM entry,
// the manual in code page 437 and what it quotes of the driver, and the
// program run from the unpacked folder in DOSBox; the floppy image's copy
// of the manual (mtools); and targets/dos/package.py refusing a manual it
// cannot make, with the older output left as it was.
//
// The package is part of the default build, so a missing one fails; the
// tests that need unzip, iconv, mtools or DOSBox are skipped without them
// (tools/install-deps installs them all).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings.h"
#include "tests/commands.h"
#include "tests/dosbox_run.h"
#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using lumitest::read_file;
using lumitest::run;
using lumitest::ScratchDir;

const std::string PACKAGE = std::string(LUMI_DOS_DIR) + "/LUMIGRAB.ZIP";
const std::string MANUAL_SOURCE = std::string(LUMI_SOURCE_DIR) + "/targets/dos/LUMIGRAB.TXT";
const std::string SCRIPT = std::string(LUMI_SOURCE_DIR) + "/targets/dos/package.py";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Every regular file under `dir`, by its path from there with "/".
std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// One entry of zipinfo's long listing.
struct Entry {
    std::string system;  // the system the zip says made it: "fat" is MS-DOS
    std::string stamp;   // yyyymmdd.hhmmss as stored
    std::string name;
};

std::vector<Entry> listing(const std::string& zip) {
    lumitest::Output o = run("zipinfo -T " + quoted(zip), false);
    EXPECT_EQ(o.status, 0) << o.text;
    static const std::regex row(R"(^[-d]\S+\s+\S+\s+(\S+)\s+\d+\s+\S+\s+\S+\s+(\d{8}\.\d{6})\s+(.+)$)");
    std::vector<Entry> out;
    for (const std::string& line : lines_of(o.text)) {
        std::smatch m;
        if (std::regex_match(line, m, row)) out.push_back({m[1], m[2], m[3]});
    }
    return out;
}

// The version LUMIGRAB.COM's summary screen names, as --version says it.
std::string program_version() {
    lumitest::Output o = run(lumitest::LUMIGRAB + " --version");
    std::smatch m;
    std::regex_search(o.text, m, std::regex("Driver Version ([0-9.]+)"));
    return m.size() > 1 ? m[1].str() : "(none in: " + o.text + ")";
}

// The manual's source as the package prints it.
std::string manual_as_printed() {
    std::string text = read_file(MANUAL_SOURCE);
    const std::string mark = "@VERSION@";
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), program_version());
    return text;
}

// The package unpacked into a folder of the test's own.
class DosPackage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(PACKAGE)) << PACKAGE << " has not been built (target dos_package)";
        if (!lumitest::have_tool("unzip") || !lumitest::have_tool("zipinfo"))
            GTEST_SKIP() << "unzip is not installed (tools/install-deps)";
        lumitest::Output o = run("unzip -q " + quoted(PACKAGE) + " -d " + quoted(dir_.file("pkg")));
        ASSERT_EQ(o.status, 0) << o.text;
    }
    std::string unpacked(const std::string& name) const { return dir_.file("pkg/" + name); }
    ScratchDir dir_;
};

TEST_F(DosPackage, HoldsTheProgramItsManualItsEntryAndItsSourcesUnderDosNames) {
    EXPECT_EQ(files_under(dir_.file("pkg")),
              (std::vector<std::string>{"APPINFO/LUMIGRAB.LSM", "BIN/LUMIGRAB.COM", "DOC/LUMIGRAB/LUMIGRAB.TXT",
                                        "SOURCE/LUMIGRAB/SOURCES.ZIP"}));
    EXPECT_TRUE(read_file(unpacked("BIN/LUMIGRAB.COM")) == read_file(std::string(LUMI_DOS_DIR) + "/LUMIGRAB.COM"))
        << "BIN/LUMIGRAB.COM is not the program the build made";

    // Names a DOS unzip keeps as they are: 8.3, upper case.
    const std::regex dos_name(R"(^[A-Z0-9_$~-]{1,8}(\.[A-Z0-9_$~-]{1,3})?$)");
    std::vector<Entry> entries = listing(PACKAGE);
    ASSERT_FALSE(entries.empty());
    for (const Entry& e : entries) {
        std::stringstream parts(e.name);
        std::string part;
        while (std::getline(parts, part, '/')) EXPECT_TRUE(std::regex_match(part, dos_name)) << e.name;
    }
}

// One commit gives the same bytes: every entry dated alike, sorted, made
// as by DOS (no owner or Unix permissions), and the inner SOURCES.ZIP too;
// the date is the LSM entry's.
TEST_F(DosPackage, EntriesAreSortedDatedAlikeAndCarryNothingOfTheHost) {
    std::smatch date;
    std::string lsm = read_file(unpacked("APPINFO/LUMIGRAB.LSM"));
    ASSERT_TRUE(std::regex_search(lsm, date, std::regex(R"(\nEntered-date: +(\d{4})-(\d\d)-(\d\d)\r\n)")));
    const std::string day = date[1].str() + date[2].str() + date[3].str();
    for (const std::string& zip : {PACKAGE, unpacked("SOURCE/LUMIGRAB/SOURCES.ZIP")}) {
        SCOPED_TRACE(zip);
        std::vector<Entry> entries = listing(zip);
        ASSERT_FALSE(entries.empty());
        std::vector<std::string> names;
        for (const Entry& e : entries) {
            names.push_back(e.name);
            EXPECT_EQ(e.system, "fat") << e.name;
            EXPECT_EQ(e.stamp, entries.front().stamp) << e.name;
        }
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        EXPECT_EQ(entries.front().stamp.substr(0, 8), day);
    }
}

// The sources carry the core and the DOS target as the tree has them.
TEST_F(DosPackage, SourcesHoldTheCoreAndTheDosTarget) {
    ASSERT_EQ(run("unzip -q " + quoted(unpacked("SOURCE/LUMIGRAB/SOURCES.ZIP")) + " -d " + quoted(dir_.file("src"))).status, 0);
    std::vector<std::string> files = files_under(dir_.file("src"));
    for (const char* folder : {"board/", "common/", "driver/", "export/", "platform/", "render/", "targets/dos/"}) {
        SCOPED_TRACE(folder);
        size_t found = 0;
        for (const auto& e : fs::recursive_directory_iterator(std::string(LUMI_SOURCE_DIR) + "/" + folder)) {
            if (!e.is_regular_file() || e.path().string().find("__pycache__") != std::string::npos) continue;
            std::string path = fs::relative(e.path(), LUMI_SOURCE_DIR).generic_string();
            ++found;
            EXPECT_TRUE(std::binary_search(files.begin(), files.end(), path)) << path << " is missing";
            EXPECT_TRUE(read_file(dir_.file("src/" + path)) == read_file(e.path())) << path << " differs";
        }
        EXPECT_GT(found, 0u);
    }
}

TEST_F(DosPackage, LsmEntryHasItsFieldsInOrderAndTheProgramsVersion) {
    std::string lsm = read_file(unpacked("APPINFO/LUMIGRAB.LSM"));
    ASSERT_FALSE(lsm.empty());
    std::vector<std::string> fields;
    for (std::string line : lines_of(lsm)) {
        ASSERT_FALSE(line.empty() || line.back() != '\r') << "a line without CR LF: " << line;
        line.pop_back();
        fields.push_back(line.substr(0, line.find(':')));
        if (fields.back() == "Version") {
            EXPECT_EQ(line, "Version:        " + program_version());
        }
        if (line.find(':') != std::string::npos) {
            EXPECT_NE(line.find_first_not_of(' ', line.find(':') + 1), std::string::npos) << "empty " << line;
        }
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"Begin3", "Title", "Version", "Entered-date", "Description", "Keywords",
                                                "Author", "Maintained-by", "Primary-site", "Platforms",
                                                "Copying-policy", "End"}));
}

// The manual as DOS's TYPE shows it: code page 437, CR LF, no line over 79
// columns (an 80th would wrap the console before the CR LF, leaving an
// empty line), no tab or other control byte; read back, it is its source.
TEST_F(DosPackage, ManualIsCodePage437WithCrLfAndFitsTheScreen) {
    std::string text = read_file(unpacked("DOC/LUMIGRAB/LUMIGRAB.TXT"));
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    size_t number = 1, column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "a CR without LF in line " << number;
        } else if (c == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "an LF without CR ending line " << number;
            ++number;
            column = 0;
        } else {
            EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte " << int(c) << " in line " << number;
            EXPECT_LE(++column, 79u) << "line " << number;
        }
    }
    if (!lumitest::have_tool("iconv")) GTEST_SKIP() << "iconv is not installed";
    lumitest::Output back = run("iconv -f CP437 -t UTF-8 " + quoted(unpacked("DOC/LUMIGRAB/LUMIGRAB.TXT")) + " | tr -d '\\r'", false);
    ASSERT_EQ(back.status, 0);
    EXPECT_TRUE(back.text == manual_as_printed()) << "the manual read back in code page 437 is not its source";
}

// The manual quotes the driver as it is: the summary screen of a run with
// only a file name, line for line, and the error and style names of the
// core's tables.
TEST_F(DosPackage, ManualQuotesTheDriversSummaryScreenAndTexts) {
    std::string manual = manual_as_printed();
    ScratchDir run_dir;
    lumitest::Output o = run("cd " + quoted(run_dir.path()) + " && " + lumitest::LUMISIM + " --keys auto --board none -- PIC.PCX", false);
    std::string summary = o.text.substr(0, o.text.find("Press any key to continue\n") + 26);
    ASSERT_NE(summary.find("Lumigrab Stand-Alone Driver"), std::string::npos) << o.text;
    std::string block;
    for (const std::string& line : lines_of(summary)) block += (line.empty() ? "" : "    " + line) + "\n";
    EXPECT_NE(manual.find(block), std::string::npos) << "the manual's summary screen is not\n" << block;
    for (int code = ERR_NO_SIGNAL; code <= ERR_INVALID_VALUE; ++code)
        EXPECT_NE(manual.find(std::string("Error: ") + error_messages[code] + "."), std::string::npos) << error_messages[code];
    for (int style = 1; style <= 4; ++style)
        EXPECT_NE(manual.find(std::string(" ") + std::to_string(style) + "  " + style_names[style] + "\n"), std::string::npos)
            << style_names[style];
}

TEST_F(DosPackage, ProgramRunsFromTheUnpackedFolderInDosBox) {
    std::string dosbox = lumidosbox::find_program("dosbox");
    if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed (tools/install-deps)";
    lumidosbox::DosBoxRun run(dosbox,
                              {"mount d \"" + dir_.file("pkg") + "\"", "D:", "BIN\\LUMIGRAB > C:\\OUT.TXT",
                               "IF ERRORLEVEL 1 ECHO 1 > C:\\RC1.TXT", "IF ERRORLEVEL 2 ECHO 2 > C:\\RC2.TXT", "C:"},
                              {});
    ASSERT_TRUE(run.finished()) << "DOSBox did not run to the end";
    std::string usage;
    for (const char* c = lumitest::USAGE_TEXT; *c; ++c) usage += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
    EXPECT_EQ(run.file("OUT.TXT"), usage);
    EXPECT_EQ(run.file("RC1.TXT"), "1\r\n") << "exit status below 1";
    EXPECT_EQ(run.file("RC2.TXT"), "") << "exit status above 1";
}

TEST_F(DosPackage, FloppyImageCarriesTheManual) {
    if (!lumitest::have_tool("mdir") || !lumitest::have_tool("mcopy")) GTEST_SKIP() << "mtools is not installed";
    const std::string image = std::string(LUMI_DOS_DIR) + "/lumigrab.img";
    lumitest::Output dir = run("mdir -b -i " + quoted(image) + " ::");
    ASSERT_EQ(dir.status, 0) << dir.text;
    EXPECT_NE(dir.text.find("::/LUMIGRAB.TXT"), std::string::npos) << dir.text;
    ASSERT_EQ(run("mcopy -i " + quoted(image) + " ::LUMIGRAB.TXT " + quoted(dir_.file("FLOPPY.TXT"))).status, 0);
    EXPECT_TRUE(read_file(dir_.file("FLOPPY.TXT")) == read_file(unpacked("DOC/LUMIGRAB/LUMIGRAB.TXT")))
        << "the floppy's LUMIGRAB.TXT is not the package's";
}

// package.py's package step on a small tree of its own, run twice: with the
// inputs' files dated years apart, the sources named in another order and
// another local time zone, the bytes are the same, every entry is dated at
// the given time (in UTC, to DOS's even second) and the entries are sorted.
TEST(DosPackageStep, GivesTheSameBytesWhateverTheFilesDatesOrderAndTimeZone) {
    if (!lumitest::have_tool("unzip") || !lumitest::have_tool("zipinfo"))
        GTEST_SKIP() << "unzip is not installed (tools/install-deps)";
    ScratchDir dir;
    fs::create_directories(dir.file("root/z"));
    fs::create_directories(dir.file("root/a"));
    lumitest::write_file(dir.file("root/z/b.cpp"), "int b;\n");
    lumitest::write_file(dir.file("root/a/c.h"), "int c;\n");
    lumitest::write_file(dir.file("LUMIGRAB.COM"), "\xeb\xfe");
    lumitest::write_file(dir.file("M.TXT"), "manual\r\n");
    const std::string inputs = dir.file("root/z/b.cpp") + "' '" + dir.file("root/a/c.h") + "' '" +
                               dir.file("LUMIGRAB.COM") + "' '" + dir.file("M.TXT");
    const std::string step = "/usr/bin/python3 " + quoted(SCRIPT) + " package --version 1.13 --epoch 1700000001" +
                             " --com " + quoted(dir.file("LUMIGRAB.COM")) + " --manual " + quoted(dir.file("M.TXT")) +
                             " --lsm " + quoted(std::string(LUMI_SOURCE_DIR) + "/targets/dos/LUMIGRAB.LSM") +
                             " --source-root " + quoted(dir.file("root"));
    ASSERT_EQ(run("touch -d 2001-01-01 '" + inputs + "' && TZ=UTC " + step + " " + quoted(dir.file("ONE.ZIP")) +
                  " --sources z/b.cpp a/c.h").status, 0);
    ASSERT_EQ(run("touch -d 2020-06-06 '" + inputs + "' && TZ=Asia/Tokyo " + step + " " + quoted(dir.file("TWO.ZIP")) +
                  " --sources a/c.h z/b.cpp").status, 0);
    EXPECT_TRUE(read_file(dir.file("ONE.ZIP")) == read_file(dir.file("TWO.ZIP"))) << "two runs, two packages";

    ASSERT_EQ(run("unzip -p " + quoted(dir.file("ONE.ZIP")) + " SOURCE/LUMIGRAB/SOURCES.ZIP > " + quoted(dir.file("S.ZIP"))).status, 0);
    std::vector<std::string> sources;
    for (const std::string& zip : {dir.file("ONE.ZIP"), dir.file("S.ZIP")}) {
        for (const Entry& e : listing(zip)) {
            EXPECT_EQ(e.stamp, "20231114.221320") << e.name;  // 1700000001 is 22:13:21 UTC
            if (zip == dir.file("S.ZIP")) sources.push_back(e.name);
        }
    }
    EXPECT_EQ(sources, (std::vector<std::string>{"a/", "a/c.h", "z/", "z/b.cpp"}));
    lumitest::Output lsm = run("unzip -p " + quoted(dir.file("ONE.ZIP")) + " APPINFO/LUMIGRAB.LSM", false);
    EXPECT_NE(lsm.text.find("\r\nEntered-date:   2023-11-14\r\n"), std::string::npos) << lsm.text;
}

// package.py's manual step on a source of its own: what it refuses, with
// the line and the reason, status 2 and the older output as it was, and
// what it takes.
struct ManualCase {
    const char* name;
    std::string source;
    int status;
    std::string expected;  // the message's end, or the output's bytes
};

class ManualStep : public ::testing::TestWithParam<ManualCase> {};

TEST_P(ManualStep, RefusesWhatDosCannotShowAndLosesNothing) {
    const ManualCase& c = GetParam();
    ScratchDir dir;
    lumitest::write_file(dir.file("M.TXT"), c.source);
    lumitest::write_file(dir.file("OUT.TXT"), "older");
    lumitest::Output o = run("/usr/bin/python3 " + quoted(SCRIPT) + " manual " + quoted(dir.file("M.TXT")) + " " +
                             quoted(dir.file("OUT.TXT")) + " --version 1.13");
    EXPECT_EQ(o.status, c.status) << o.text;
    if (c.status == 0) {
        EXPECT_EQ(read_file(dir.file("OUT.TXT")), c.expected);
    } else {
        EXPECT_EQ(o.text, "package.py: " + dir.file("M.TXT") + c.expected + "\n");
        EXPECT_EQ(read_file(dir.file("OUT.TXT")), "older");
    }
    EXPECT_EQ(dir.entries().size(), 2u) << "a temporary file was left";
}

void PrintTo(const ManualCase& c, std::ostream* os) { *os << c.name; }

const std::string X79(79, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualStep,
    ::testing::Values(
        ManualCase{"SeventyNineColumnsAndBoxDrawing", X79 + "\n\xe2\x94\x80 \xc3\xa9\n", 0, X79 + "\r\n\xc4 \x82\r\n"},
        ManualCase{"VersionCountedAsPrinted", std::string(70, 'v') + "@VERSION@\n", 0, std::string(70, 'v') + "1.13\r\n"},
        ManualCase{"EightyColumns", "ok\n" + X79 + "x\n", 2, ":2: 80 columns, more than 79"},
        ManualCase{"EightyColumnsOnceTheVersionIsIn", std::string(76, 'v') + "@VERSION@\n", 2, ":1: 80 columns, more than 79"},
        ManualCase{"NotInCodePage437", "320 \xc3\x97 200\n", 2, ":1:5: \xc3\x97 (U+00D7) is not in code page 437"},
        ManualCase{"Tab", "a\tb\n", 2, ":1:2: a tab: write the blanks it stands for"},
        ManualCase{"CrLfSource", "a\r\n", 2, ":1: a CR: the manual is kept with LF line ends"},
        ManualCase{"NotUtf8", "a\nb\xff\n", 2, ":2: not UTF-8 (byte FFh)"},
        ManualCase{"NoLastLineEnd", "a\nb", 2, ": the last line has no line end"}),
    [](const ::testing::TestParamInfo<ManualCase>& info) { return std::string(info.param.name); });

}  // namespace
