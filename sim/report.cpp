/*
 * Writes the outcome of a finished run as one JSON object, built by hand in a string stream and
 * returned as text. The machine supplies the card's state and the speaker clicks, the run result
 * the duration, failure and exit status. Strings pass through an escaping helper and picosecond
 * times through a formatter to seconds.
 */
#include <cstdio>
#include <sstream>

#include "sim/machine.h"

namespace sim {

namespace {

// Bytes from 80h up pass through unchanged, so UTF-8 text survives. The unsigned cast keeps them
// from counting as control characters where char is signed.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if ((unsigned char)c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Six decimals, so to the microsecond: 2,500,000,000,000 ps gives 2.500000.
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
            // The worst delay as a multiple of CardTiming::LINE: half of it prints 0.500.
            char share[32];
            std::snprintf(share, sizeof share, "%.3f", (double)s.worst_ack_to_poll / CardTiming::LINE);
            j << ", \"closed\": " << (s.closed ? "true" : "false") << ", \"worst_ack_to_poll_lines\": " << share << "}";
        }
        j << (sessions.empty() ? "],\n" : "\n  ],\n");
        j << "  \"protocol_faults\": {\"total\": " << card->fault_count() << ", \"first\": [";
        const auto& faults = card->faults();
        // At most 20 faults are listed, while "total" carries the card's own count.
        for (size_t i = 0; i < faults.size() && i < 20; ++i) {
            const ProtocolFault& f = faults[i];
            j << (i ? ", " : "") << "{\"kind\": " << quoted(f.kind) << ", \"field\": " << f.field
              << ", \"line\": " << f.line << ", \"time_s\": " << seconds(f.time) << "}";
        }
        j << "]},\n";
    } else {
        // The same keys as with a card, so a reader of the report finds them either way.
        j << "  \"board_port\": null,\n  \"board_found\": false,\n  \"fields_delivered\": 0,\n"
          << "  \"captures\": [],\n  \"protocol_faults\": {\"total\": 0, \"first\": []},\n";
    }
    j << "  \"speaker_clicks\": " << machine.speaker_clicks() << ",\n";
    j << "  \"virtual_duration_s\": " << seconds(result.duration) << ",\n";
    // This key is present only on failure; exit_status follows it, so the commas stay right.
    if (!result.failure.empty()) j << "  \"failure\": " << quoted(result.failure) << ",\n";
    j << "  \"exit_status\": " << result.exit_status << "\n";
    j << "}\n";
    return j.str();
}

}  // namespace sim
