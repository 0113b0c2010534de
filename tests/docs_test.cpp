// The front page and the manual (README.md, docs/*.md): every relative link
// leads to a file and a heading of the tree, every table a tool made names
// the command that remakes it, and the README holds none (tools/check-docs).
// The check is also put to small trees with one fault each, and a tool's
// --write (tools/doc_tables.py, through tools/include-floors) must replace
// only what stands between its markers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/commands.h"
#include "tests/harness.h"

namespace {

using lumitest::read_file;
using lumitest::run;
using lumitest::ScratchDir;
using lumitest::write_file;

const std::string SOURCE = LUMI_SOURCE_DIR;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(Docs, EveryLinkLeadsSomewhereAndEveryTableSaysHowToRemakeIt) {
    auto out = run(quoted(SOURCE + "/tools/check-docs") + " " + quoted(SOURCE));
    EXPECT_EQ(out.status, 0) << out.text;
}

// A small tree: README.md, docs/guide.md, docs/README.md, and two tools,
// one that takes --write and one that does not.
struct Tree {
    const char* name;
    const char* readme;
    const char* guide;
    const char* fault;  // what check-docs must say; "" when the tree is right
};

// The manual's table of contents: it lists the guide, but in the tree
// whose fault is a page it leaves out.
const char* const CONTENTS = "# Contents\n\n- [The guide](guide.md)\n";

const char* const GUIDE = "# The guide\n\n## The card's timing: `LUMIGRAB.COM`\n\ntext\n";

const Tree TREES[] = {
    {"right",
     "# Front\n\n[guide](docs/guide.md), [timing](docs/guide.md#the-cards-timing-lumigrabcom), [anchor](docs/guide.md#kept),\n"
     "`[in code](nowhere.md)` and a [site](https://example.org/none.md).\n\n```\n[fenced](nowhere.md)\n"
     "<!-- begin: tools/none --write README.md -->\n```\n",
     "# The guide\n\n<a id=\"kept\"></a>\n\n## The card's timing: `LUMIGRAB.COM`\n\n[back](../README.md#front)\n\n"
     "<!-- begin: tools/writer --write docs/guide.md -->\n| a |\n|---|\n\n*Remade by `tools/writer --write "
     "docs/guide.md`.*\n<!-- end -->\n",
     ""},
    {"missing_page", "[gone](docs/missing.md)\n", GUIDE, "README.md:1: the link docs/missing.md points at no file"},
    {"missing_picture", "text\n\n![gone](docs/none.png)\n", GUIDE, "README.md:3: the link docs/none.png points at no file"},
    {"missing_heading", "[gone](docs/guide.md#the-cards-timing)\n", GUIDE,
     "README.md:1: the link docs/guide.md#the-cards-timing names no heading of docs/guide.md"},
    {"missing_heading_of_its_own_page", "[gone](#nothing)\n", GUIDE,
     "README.md:1: the link #nothing names no heading of README.md"},
    {"out_of_the_tree", "[up](../elsewhere.md)\n", GUIDE, "README.md:1: the link ../elsewhere.md leads out of the tree"},
    {"table_in_the_readme", "<!-- begin: tools/writer --write README.md -->\n*`tools/writer --write README.md`*\n<!-- end -->\n",
     GUIDE, "README.md:1: README.md holds a generated table (`tools/writer --write README.md`): move it into docs/"},
    {"no_such_tool", "x\n", "<!-- begin: tools/none --write docs/guide.md -->\n*`tools/none --write docs/guide.md`*\n<!-- end -->\n",
     "docs/guide.md:1: the table names tools/none, which is no program of the tree"},
    {"tool_without_write", "x\n", "<!-- begin: tools/plain --write docs/guide.md -->\n*`tools/plain --write docs/guide.md`*\n<!-- end -->\n",
     "docs/guide.md:1: tools/plain does not take --write: it can not remake the table"},
    {"writes_another_file", "x\n", "<!-- begin: tools/writer --write docs/other.md -->\n*`tools/writer --write docs/other.md`*\n<!-- end -->\n",
     "docs/guide.md:1: the table's command writes docs/other.md, not docs/guide.md"},
    {"no_write_option", "x\n", "<!-- begin: tools/writer -->\n*`tools/writer`*\n<!-- end -->\n",
     "docs/guide.md:1: the table's command `tools/writer` has no --write FILE"},
    {"no_command_at_its_end", "x\n", "<!-- begin: tools/writer --write docs/guide.md -->\n| a |\n|---|\n<!-- end -->\n",
     "docs/guide.md:1: the table of `tools/writer --write docs/guide.md` does not end with the command that made it"},
    {"no_end", "x\n", "<!-- begin: tools/writer --write docs/guide.md -->\n| a |\n",
     "docs/guide.md:1: the table of `tools/writer --write docs/guide.md` has no <!-- end -->"},
    {"end_without_begin", "x\n", "text\n<!-- end -->\n", "docs/guide.md:2: <!-- end --> without a <!-- begin: ... -->"},
    {"page_missing_from_the_contents", "x\n", GUIDE, "docs/README.md: the table of contents does not list docs/guide.md"},
};

class DocsCheck : public ::testing::TestWithParam<Tree> {};

TEST_P(DocsCheck, NamesTheFault) {
    const Tree& t = GetParam();
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("docs"));
    std::filesystem::create_directories(dir.file("tools"));
    write_file(dir.file("README.md"), t.readme);
    write_file(dir.file("docs/guide.md"), t.guide);
    write_file(dir.file("docs/README.md"),
               std::string(t.name) == "page_missing_from_the_contents" ? "# Contents\n" : CONTENTS);
    write_file(dir.file("tools/writer"), "#!/bin/sh\necho 'usage: writer [--write FILE]'\n");
    write_file(dir.file("tools/plain"), "#!/bin/sh\necho 'usage: plain [--build DIR]'\n");
    chmod(dir.file("tools/writer").c_str(), 0755);
    chmod(dir.file("tools/plain").c_str(), 0755);
    auto out = run(quoted(SOURCE + "/tools/check-docs") + " " + quoted(dir.path()));
    if (*t.fault == 0) {
        EXPECT_EQ(out.status, 0) << out.text;
    } else {
        EXPECT_EQ(out.status, 1) << out.text;
        EXPECT_NE(out.text.find(t.fault), std::string::npos) << out.text;
        // Only that fault: each tree has one.
        EXPECT_EQ(out.text.find('\n'), out.text.size() - 1) << out.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, DocsCheck, ::testing::ValuesIn(TREES),
                         [](const ::testing::TestParamInfo<Tree>& info) { return std::string(info.param.name); });

// --write replaces what stands between its own markers, and nothing else;
// a file without them is refused before anything is written.
TEST(Docs, WriteReplacesOnlyItsOwnTable) {
    ScratchDir dir;
    const std::string page = dir.file("page.md");
    const std::string begin = "<!-- begin: tools/include-floors --write " + page + " -->\n";
    const std::string other = "<!-- begin: tools/include-floors --write elsewhere.md -->\nkept table\n<!-- end -->\n";
    write_file(page, "before\n" + other + begin + "old table\n<!-- end -->\nafter\n");
    const std::string tool = quoted(SOURCE + "/tools/include-floors") + " " + quoted(SOURCE);
    auto out = run(tool + " --write " + quoted(page));
    ASSERT_EQ(out.status, 0) << out.text;
    std::string text = read_file(page);
    ASSERT_EQ(text.rfind("before\n" + other + begin, 0), 0u) << text;
    const std::string tail = "\n<!-- end -->\nafter\n";
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << text;
    EXPECT_EQ(text.find("old table"), std::string::npos) << text;
    EXPECT_NE(text.find("  driver        itself"), std::string::npos) << text;
    EXPECT_NE(text.find("Remade by `tools/include-floors --write " + page + "`"), std::string::npos) << text;

    const std::string bare = dir.file("bare.md");
    write_file(bare, "no markers\n");
    out = run(tool + " --write " + quoted(bare));
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.text.find("has no marker <!-- begin: tools/include-floors --write " + bare + " -->"),
              std::string::npos)
        << out.text;
    EXPECT_EQ(read_file(bare), "no markers\n");
}

}  // namespace
