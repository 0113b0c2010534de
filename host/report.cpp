// The run's report as JSON: what the run did, from its bus analysers, its
// console, its files and the card's records.
#include <cstdio>
#include <sstream>

#include "host/report.h"

namespace sim {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short).
size_t utf8_sequence(const std::string& s, size_t i) {
    auto byte = [&](size_t k) { return k < s.size() ? (unsigned char)s[k] : 0u; };
    auto continuation = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    unsigned c = byte(i);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned c1 = byte(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return 0;
        return continuation(i + 1) && continuation(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned c1 = byte(i + 1);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return 0;
        return continuation(i + 1) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

// A JSON string of any bytes: quotes, backslashes and control characters
// escaped, well-formed UTF-8 kept, and each byte of anything else (a file
// name in another encoding, say) replaced by U+FFFD.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (size_t n = utf8_sequence(s, i)) {
            out.append(s, i, n);
            i += n;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string seconds(picos t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", (double)t / PS_PER_S);
    return buf;
}

}  // namespace

std::string run_report(Machine& machine, const RunResult& result) {
    std::ostringstream j;
    Card* card = machine.card();
    j << "{\n";
    j << "  \"cpu\": " << quoted(machine.config().cpu.name) << ",\n";
    if (card) {
        j << "  \"board_port\": " << card->base() << ",\n";
        j << "  \"board_found\": " << (card->engaged() ? "true" : "false") << ",\n";
        j << "  \"fields_delivered\": " << card->fields_delivered() << ",\n";
        j << "  \"captures\": [";
        const auto& sessions = card->sessions();
        for (size_t i = 0; i < sessions.size(); ++i) {
            const CardSession& s = sessions[i];
            j << (i ? ",\n" : "\n") << "    {\"wake_field\": " << s.wake_field << ", \"wake_parity\": \""
              << s.wake_parity << "\", \"fields\": " << s.fields << ", \"last_sweep_column\": " << s.last_sweep_column
              << ", \"first_sweep_column\": ";
            // A capture takes 640 fields and closes the card in its last one.
            if (s.closed && s.fields >= 640)
                j << s.last_sweep_column - 639;
            else
                j << "null";
            char share[32];
            std::snprintf(share, sizeof share, "%.3f", (double)s.worst_ack_to_poll / card->timing().line);
            j << ", \"closed\": " << (s.closed ? "true" : "false") << ", \"worst_ack_to_poll_lines\": " << share << "}";
        }
        j << (sessions.empty() ? "],\n" : "\n  ],\n");
        j << "  \"protocol_faults\": {\"total\": " << card->fault_count() << ", \"first\": [";
        const auto& faults = card->faults();
        for (size_t i = 0; i < faults.size() && i < 20; ++i) {
            const ProtocolFault& f = faults[i];
            j << (i ? ", " : "") << "{\"kind\": " << quoted(f.kind) << ", \"field\": " << f.field
              << ", \"line\": " << f.line << ", \"time_s\": " << seconds(f.time) << "}";
        }
        j << "]},\n";
    } else {
        j << "  \"board_port\": null,\n  \"board_found\": false,\n  \"fields_delivered\": 0,\n"
          << "  \"captures\": [],\n  \"protocol_faults\": {\"total\": 0, \"first\": []},\n";
    }
    j << "  \"speaker_clicks\": " << machine.speaker_clicks() << ",\n";
    j << "  \"mode_sets\": [";
    const auto& sets = machine.mode_sets();
    for (size_t i = 0; i < sets.size(); ++i)
        j << (i ? ", " : "") << "{\"time_s\": " << seconds(sets[i].time) << ", \"mode\": " << (int)sets[i].mode << "}";
    j << "],\n";
    j << "  \"virtual_duration_s\": " << seconds(result.duration) << ",\n";
    if (!result.failure.empty()) j << "  \"failure\": " << quoted(result.failure) << ",\n";
    j << "  \"exit_status\": " << result.exit_status << "\n";
    j << "}\n";
    return j.str();
}

}  // namespace sim
