// The simulated PC's keyboard: one queue, and the feed behind it.  A
// Ctrl-Break comes before every key typed, a script's keys before the Enter
// that answers every look once they have run out, a feed's keys as they
// come, and a feed that has ended is not asked again; the person's keys at
// the monitor reach the program in the order they were typed, those typed
// while it showed a frame among them.  And fast-forwarding is on by
// default whatever the environment says: the host reads LUMI_EXACT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apps/monitor.h"
#include "host/environment.h"
#include "sim/keyboard.h"
#include "tests/harness.h"

namespace {

// A feed that answers its fetches from a list: each step types its keys
// (if any) and gives its answer; past the list, none.
class ListFeed : public sim::KeyFeed {
public:
    struct Step {
        const char* keys;
        Fetch answer;
    };
    explicit ListFeed(std::vector<Step> steps) : steps_(std::move(steps)) {}
    Fetch fetch(sim::KeyQueue& keys, bool) override {
        ++fetches;
        if (next_ >= steps_.size()) return none;
        const Step& s = steps_[next_++];
        keys.type(s.keys);
        return s.answer;
    }
    void idle() override { ++idles; }
    int fetches = 0, idles = 0;

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
};

// What the program sees: "k" a key taken (its byte, 00h as '@'), "-" a
// take cut short, "." a look that found none, "?" a look that found one.
struct KeyCase {
    const char* name;
    bool feed;                      // else the script alone
    std::vector<ListFeed::Step> steps;
    const char* script;             // in the queue at power-on
    bool press_break;               // before the first look
    const char* looks;              // 'r' ready, 't' take, 'T' type "z" (late keys)
    const char* seen;
    int fetches;                    // asked of the feed in all
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, ComeInTheirOrder) {
    const KeyCase& c = GetParam();
    ListFeed feed(c.steps);
    sim::Keyboard keyboard(c.feed ? &feed : nullptr);
    keyboard.type(c.script);
    if (c.press_break) keyboard.press_break();
    std::string seen;
    for (const char* l = c.looks; *l; ++l) {
        if (*l == 'r') {
            seen += keyboard.ready() ? '?' : '.';
        } else if (*l == 'T') {
            keyboard.type("z");
        } else {
            uint8_t key;
            if (!keyboard.take(key)) seen += '-';
            else seen += key == 0 ? '@' : key == '\r' ? 'E' : (char)key;
        }
    }
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(feed.fetches, c.fetches);
    // A look that found none let the feed idle; nothing else does.
    EXPECT_EQ(feed.idles, (int)std::count(seen.begin(), seen.end(), '.'));
}

using F = sim::KeyFeed;
INSTANTIATE_TEST_SUITE_P(
    Keyboard, Keys,
    ::testing::Values(
        KeyCase{"ScriptThenEnter", false, {}, "ab", false, "rtttt", "?abEE", 0},
        KeyCase{"LateKeysAfterTheScriptRanOut", false, {}, "a", false, "ttTtt", "aEzE", 0},
        KeyCase{"BreakBeforeTheScript", false, {}, "a", true, "ttt", "@@a", 0},
        KeyCase{"APersonTypesLate", true, {{"", F::none}, {"xy", F::typed}}, "", false, "rrtt", ".?xy", 2},
        KeyCase{"ATakeCutShort", true, {{"", F::none}, {"q", F::typed}}, "", false, "tt", "-q", 2},
        KeyCase{"AStreamThatEnds", true, {{"q", F::typed}, {"", F::ended}}, "", false, "ttttr", "qEEE?", 2},
        KeyCase{"KeysWithTheEnd", true, {{"pq", F::ended}}, "", false, "tttt", "pqEE", 1},
        KeyCase{"BreakBeforeAFeedsKeys", true, {{"x", F::typed}}, "", true, "ttt", "@@x", 1}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// A look ahead takes nothing, and reads the feed only as far as it goes.
TEST(Keyboard, APeekTakesNothingAndReadsOnlyAsFarAsItLooks) {
    ListFeed feed({{"a", F::typed}, {"b", F::typed}, {"", F::ended}});
    sim::Keyboard keyboard(&feed);
    EXPECT_EQ(keyboard.peek(1), 'b');
    EXPECT_EQ(feed.fetches, 2);
    EXPECT_EQ(keyboard.peek(0), 'a');
    EXPECT_EQ(keyboard.peek(2), '\r');
    EXPECT_EQ(feed.fetches, 3);
    uint8_t key;
    ASSERT_TRUE(keyboard.take(key));
    EXPECT_EQ(key, 'a');
    EXPECT_EQ(keyboard.taken(), 1u);
}

// A view that types keys while it shows a frame and at the looks at its
// input, as a window does with the events it handles ("ab" at the first
// frame, "c" at the first look, "!" at every look after).
class TypingView : public View {
public:
    bool wants_frame() override { return true; }
    void show(const sim::Screen&, const MonitorStatus&) override {
        if (frames_++ == 0) type("ab");
    }
    void type_keys_into(sim::KeyQueue* keys) override { keys_ = keys; }
    bool look_at_input(int) override {
        type(looks_++ == 0 ? "c" : "!");
        return true;
    }
    bool interactive() const override { return true; }

private:
    void type(const char* keys) {
        if (keys_) keys_->type(keys);
    }
    sim::KeyQueue* keys_ = nullptr;
    int frames_ = 0, looks_ = 0;
};

TEST(Keyboard, ThePersonsKeysAtTheMonitorReachTheProgramInOrder) {
    std::vector<std::unique_ptr<View>> views;
    views.emplace_back(new TypingView);
    Monitor monitor(std::move(views), Pace{}, false);
    lumitest::ScratchDir dir;
    sim::MachineConfig c = lumitest::config_in(dir);
    c.key_source = sim::KeySource::terminal;
    c.key_feed = &monitor;
    c.watcher = &monitor;
    sim::Machine m(c);
    std::string read;
    sim::RunResult r = m.run_with([&] {
        m.busy_wait(1000);  // past the first frame, at power-on
        for (int i = 0; i < 3; ++i) read += (char)m.key_read();
        m.exit(0);
    });
    EXPECT_EQ(r.exit_status, 0) << r.failure;
    EXPECT_EQ(read, "abc");
    EXPECT_EQ(m.keys_taken(), 3u);
}

// Fast-forwarding is on by default whatever the environment says; the host
// programs and the tests' harness read LUMI_EXACT for it.
TEST(MachineConfig, FastForwardFollowsLumiExactOnlyWhereTheHostReadsIt) {
    struct Case {
        const char* exact;  // null: unset
        bool fast;
    };
    const char* before = std::getenv("LUMI_EXACT");
    const std::string saved = before ? before : "";
    for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"0", true}, Case{"1", false}, Case{"yes", false}}) {
        SCOPED_TRACE(c.exact ? c.exact : "unset");
        if (c.exact) setenv("LUMI_EXACT", c.exact, 1);
        else unsetenv("LUMI_EXACT");
        EXPECT_TRUE(sim::MachineConfig().fast_forward);
        EXPECT_EQ(sim::fast_forward_from_environment(), c.fast);
        lumitest::ScratchDir dir;
        EXPECT_EQ(lumitest::config_in(dir).fast_forward, c.fast);
    }
    if (before) setenv("LUMI_EXACT", saved.c_str(), 1);
    else unsetenv("LUMI_EXACT");
}

}  // namespace
