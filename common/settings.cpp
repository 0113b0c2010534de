/*
 * Holds the shared settings, started from their defaults, and the error and style texts.
 */
#include "common/settings.h"

settings_record settings = DEFAULT_SETTINGS;

const char* const error_messages[3] = {
    "No error",
    "No Video Signal Detected",
    "Invalid Value",
};

const char* const style_names[5] = {
    "  ",
    "High Contrast",
    "Dithered",
    "Solid Grays",
    "False Color",
};
