// The monitor's wall clock and status line, which the views share: built
// into the host programs and, for the views it holds, the media module.
#include <time.h>

#include <cstdio>

#include "apps/monitor.h"

double wall_now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

namespace {

// Seconds as a person reads them: hundredths below a second, tenths below
// a minute, then minutes.
std::string seconds_text(double s) {
    char text[32];
    if (s < 1) std::snprintf(text, sizeof text, "%.2f s", s);
    else if (s < 60) std::snprintf(text, sizeof text, "%.1f s", s);
    else std::snprintf(text, sizeof text, "%d min %02d s", (int)(s / 60), (int)s % 60);
    return text;
}

}  // namespace

std::string status_text(const MonitorStatus& s, const char* pause_key) {
    char head[48];
    std::snprintf(head, sizeof head, "mode %02Xh  field %llu", s.mode, (unsigned long long)s.fields);
    std::string text = head;
    if (s.ended) {
        // Virtual time beside wall time: how fast the run went; first, when
        // the line of the held picture comes before it.
        std::string times = "ended  " + seconds_text(s.virtual_seconds) + " virtual";
        if (s.wall_seconds >= 0) times += ", " + seconds_text(s.wall_seconds) + " wall";
        return s.held ? times + "  " + text : text + "  " + times;
    }
    if (s.picture_width > 0) {
        if (s.picture_column < 0) {
            text += "  lining the capture up";
        } else {
            char progress[96];
            std::snprintf(progress, sizeof progress, "  column %d of %d (%d%%)", s.picture_column, s.picture_width,
                          (int)s.percent);
            text += progress;
            if (s.seconds_left >= 0 && s.picture_column < s.picture_width)
                text += "  " + seconds_text(s.seconds_left) + " left";
        }
    }
    if (s.faults > 0) text += "  faults " + std::to_string((unsigned long long)s.faults);
    if (s.waiting) return text + "  waiting for a key";
    if (s.speed > 0) {
        char speed[32];
        std::snprintf(speed, sizeof speed, "  %.2fx", s.speed);
        text += speed;
    }
    if (s.paused) text += std::string("  paused (") + pause_key + " resumes)";
    return text;
}

std::string held_line(const MonitorStatus& s, const char* save_key) {
    std::string line = s.end_line;
    if (s.not_saved)
        line = save_key ? std::string("Super VGA: ") + save_key + " saves the screen" : "Super VGA: no file keeps this picture";
    return line.empty() ? "any key closes" : line + " \xE2\x80\x94 any key closes";  // an em dash
}
