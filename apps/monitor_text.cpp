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

std::string status_text(const MonitorStatus& s, const char* pause_key) {
    char text[160];
    char column[24] = "-";
    if (s.column >= 0) std::snprintf(column, sizeof column, "%d", s.column);
    char paused[48];
    std::snprintf(paused, sizeof paused, "  paused (%s resumes)", pause_key);
    std::snprintf(text, sizeof text, "mode %02Xh  field %llu  column %s  faults %llu  %.2fx%s", s.mode,
                  (unsigned long long)s.fields, column, (unsigned long long)s.faults, s.speed,
                  s.ended ? "  ended" : s.paused ? paused : "");
    return text;
}
