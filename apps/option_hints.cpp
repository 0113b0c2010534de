// lumigrab's options off its command line, and what either command says
// when a command line goes wrong: the names an unknown option is most
// likely a slip of ("did you mean"), a machine option given to lumigrab
// (the lumisim command line that runs the same), a lumigrab option after
// the driver's arguments, and the driver's arguments given to lumisim
// without the -- before them, each with the command line it meant.
#include "apps/options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace frontend {
namespace {

// The letters to change, add or drop to make `b` of `a`, two neighbours
// swapped counting as one: the slips a typist makes.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The names among `names` that `typed` is most likely a slip of (two
// letters wrong, missing or extra at most), as "A" or "A or B", or "".
std::string likely_meant(const std::string& typed, const std::vector<std::string>& names) {
    std::vector<std::string> best;
    size_t best_distance = 3;
    for (const std::string& name : names) {
        size_t d = edit_distance(typed, name);
        if (d > best_distance || d * 3 >= name.size()) continue;
        if (d < best_distance) best.clear();
        if (std::find(best.begin(), best.end(), name) == best.end()) best.push_back(name);
        best_distance = d;
    }
    std::string meant;
    for (const std::string& name : best) meant += (meant.empty() ? "" : " or ") + name;
    return meant;
}

// A word as the shell would need it typed, for a command line shown in a
// hint.
std::string shell_word(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "_-+=./:,%@") == std::string::npos)
        return word;
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string shell_words(char** argv, int from, int to) {
    std::string words;
    for (int k = from; k < to; ++k) words += " " + shell_word(argv[k]);
    return words;
}

// An option lumigrab does not take: a slip of one it takes, or one of
// lumisim's machine options (then the lumisim command line that runs the
// same), else unknown.
int unknown_lumigrab_option(int argc, char** argv, int i) {
    std::string a = argv[i];
    const std::vector<const Option*> machine = options_of(true);
    for (const Option* o : machine) {
        if (o->name != a) continue;
        // The driver's arguments begin after the options, each of which
        // takes its value as lumisim does.
        int k = 1;
        while (k < argc && std::string(argv[k]) != "--" && std::strncmp(argv[k], "--", 2) == 0) {
            bool value = false;
            for (const Option* m : machine)
                if (m->name == std::string(argv[k])) value = m->value != nullptr;
            k += value ? 2 : 1;
        }
        std::string command = "lumisim";
        if (k <= argc) {
            command += shell_words(argv, 1, k) + " --";
            command += shell_words(argv, k < argc && std::string(argv[k]) == "--" ? k + 1 : k, argc);
        } else {
            command += " [machine options] -- [lumigrab arguments]";
        }
        std::fprintf(stderr, "lumigrab: %s is a machine option, which lumisim takes:\n  %s\n", a.c_str(), command.c_str());
        return 2;
    }
    std::vector<std::string> names;
    for (const Option* o : options_of(false)) names.push_back(o->name);
    std::string meant = likely_meant(a, names);
    return usage_error("lumigrab", "unknown option " + a + (meant.empty() ? "" : "; did you mean " + meant + "?"));
}

}  // namespace

// lumigrab's own options, from argv[i] on: every argument that begins with
// --, up to the first that does not, where the driver's arguments begin,
// or up to -- alone, after which every argument is the driver's as it is.
// Returns the exit status when the command ends here (its help, its
// version, or a usage error, 2), else -1 with `i` at the driver's first
// argument.
int lumigrab_options(int argc, char** argv, int& i, Command& c) {
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            return -1;
        }
        if (a.rfind("--", 0) != 0) break;
        const Option* option = find_option(a, false);
        if (option == nullptr) return unknown_lumigrab_option(argc, argv, i);
        int status = take_option(*option, argc, argv, i, c);
        if (status >= 0) return status;
    }
    // A lumigrab option among the driver's arguments came too late: the
    // driver would take it, and its value, for a name (lumigrab pic.pcx
    // --display window would save a file named window).
    for (int k = i; k < argc; ++k) {
        std::string a = argv[k];
        if (a.rfind("--", 0) != 0) continue;
        const Option* option = find_option(a, false);
        if (option == nullptr && a != "--") return unknown_lumigrab_option(argc, argv, k);
        int after = option && option->value && k + 1 < argc ? k + 2 : k + 1;
        std::fprintf(stderr,
                     "lumigrab: %s comes after the driver's arguments; lumigrab's options go first:\n"
                     "  lumigrab%s%s%s%s\n"
                     "(-- before the driver's arguments gives them to the driver as they are)\n",
                     a.c_str(), shell_words(argv, 1, i).c_str(), shell_words(argv, k, after).c_str(),
                     shell_words(argv, i, k).c_str(), shell_words(argv, after, argc).c_str());
        return 2;
    }
    // -h, and DOS's /?, alone: what a person asking for help types.  (The
    // DOS program reads /? as an option it ignores and as the file name ?.)
    if (argc - i == 1 && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "/?") == 0)) {
        print_lumigrab_help();
        return 0;
    }
    return -1;
}

// An argument that is no machine option: the driver's arguments with the
// -- before them forgotten (lumisim --keys auto p.pcx), or an option
// lumisim does not take.
int unknown_lumisim_option(int argc, char** argv, int i) {
    std::string a = argv[i];
    const std::vector<const Option*> machine = options_of(true);
    if (a.empty() || a[0] != '-') {
        // The command meant: the machine options among the driver's
        // arguments, with their values, moved before the --.
        std::string options = shell_words(argv, 1, i), driver;
        for (int k = i; k < argc; ++k) {
            const Option* known = nullptr;
            for (const Option* o : machine)
                if (o->name == std::string(argv[k])) known = o;
            if (std::strncmp(argv[k], "--", 2) == 0 && (known == nullptr || (known->value && k + 1 >= argc))) {
                driver.clear();
                break;
            }
            int after = known ? k + (known->value ? 2 : 1) : k + 1;
            (known ? options : driver) += shell_words(argv, k, after);
            k = after - 1;
        }
        std::string command = driver.empty() ? " [machine options] -- [lumigrab arguments]" : options + " --" + driver;
        std::fprintf(stderr, "lumisim: %s is not a machine option: the lumigrab arguments go after --:\n  lumisim%s\n",
                     a.c_str(), command.c_str());
        return 2;
    }
    std::vector<std::string> names;
    for (const Option* o : machine) names.push_back(o->name);
    std::string meant = likely_meant(a, names);
    return usage_error("unknown option " + a + (meant.empty() ? "" : "; did you mean " + meant + "?"));
}

}  // namespace frontend
