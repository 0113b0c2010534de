// The PCX writer: the screen in force, read back one scan line at a time
// and written run-length encoded.  The file is written beside the target
// under a temporary name and put in place only when complete, so a failed
// save neither destroys an existing picture nor leaves a truncated file.
// A DOS device (NUL, CON, PRN...) is no file: the picture goes straight to
// it.
#include "export/export.h"
#include "platform/platform.h"

uint8_t pcx_header[128];

namespace {

enum : uint16_t { PLANAR_SEGMENT = 0xA000, CGA_SEGMENT = 0xB800, CGA_ODD_BANK = 0x2000 };
enum { NAME_CAPACITY = 260 };

char temporary_name[NAME_CAPACITY];
char aside_name[NAME_CAPACITY];

// How far the save is, for abandon_save.  Each stage is set right after the
// platform operation that reached it, so between two operations it tells
// which files exist.
enum : uint8_t {
    STAGE_IDLE,
    STAGE_WRITING,   // the temporary file is open
    STAGE_WRITTEN,   // the temporary file is complete and closed
    STAGE_ASIDE,     // the old picture is under aside_name
    STAGE_PLACED,    // the new picture has the target's name, the old one is aside
};
struct save_state {
    uint8_t stage;
    int16_t handle;         // of the temporary file, while it is open
    const char* target;     // the name the user gave
    const char* kept_name;  // the old picture's name, when it could not be put back
};
constexpr save_state SAVE_IDLE = {STAGE_IDLE, -1, 0, 0};
save_state save = SAVE_IDLE;

void put_word(uint16_t offset, uint16_t value) {
    pcx_header[offset] = (uint8_t)value;
    pcx_header[offset + 1] = (uint8_t)(value >> 8);
}

// The names the writer gives its own files beside the target: the
// target's folder and name with the extension "$$$", or "$$0" to "$$9"
// when that is taken ("$$_" first instead of "$$$" for a target of that
// extension).  A candidate that is the target's own name is skipped.
enum { SIDE_NAMES = 11 };

char to_upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool make_side_name(const char* target, uint8_t attempt, char* out) {
    uint16_t length = 0, name_start = 0;
    while (target[length] != 0) {
        char c = target[length];
        if (c == '\\' || c == '/' || c == ':') name_start = (uint16_t)(length + 1);
        ++length;
    }
    uint16_t stem = length;
    for (uint16_t i = name_start; i < length; ++i) {
        if (target[i] == '.') stem = i;
    }
    if (stem + 5 > NAME_CAPACITY) return false;
    for (uint16_t i = 0; i < stem; ++i) out[i] = target[i];
    out[stem] = '.';
    out[stem + 1] = '$';
    out[stem + 2] = '$';
    out[stem + 3] = attempt == 0 ? '$' : (char)('0' + attempt - 1);
    out[stem + 4] = 0;
    if (attempt == 0 && length == stem + 4 && target[stem + 3] == '$' && target[stem + 1] == '$' &&
        target[stem + 2] == '$')
        out[stem + 3] = '_';
    // DOS names are the same in either case.
    bool same = length == stem + 4;
    for (uint16_t i = stem; same && i < length; ++i) same = to_upper(target[i]) == out[i];
    return !same;
}

// Creates the temporary file under the first free side name; no existing
// file is ever opened, truncated or replaced.
int16_t create_temporary(const char* target) {
    for (uint8_t attempt = 0; attempt < SIDE_NAMES; ++attempt) {
        if (!make_side_name(target, attempt, temporary_name)) continue;
        int16_t handle = file_create_new(temporary_name);
        if (handle >= 0) return handle;
    }
    return -1;
}

// Moves the existing target aside under a free side name.
bool move_aside(const char* target) {
    for (uint8_t attempt = 0; attempt < SIDE_NAMES; ++attempt) {
        if (!make_side_name(target, attempt, aside_name)) continue;
        if (file_rename(target, aside_name) == 0) return true;
    }
    return false;
}

// Puts the complete temporary file in the place of the target.  DOS's
// rename never replaces a file, and a delete followed by a rename could
// lose both pictures, so the old picture is renamed aside first and deleted
// only once the new one has its name: at every step one complete picture
// is under the target's name or the old one can be put back.
//
// Another program saving the same name at the same time (a second lumigrab
// on a network drive, or in another window) can put its picture under the
// name between our two renames.  Its picture is newer than the one we moved
// aside, which it would have replaced had we left it there: that one is
// deleted as its save would have deleted it, and the round starts again
// with the newcomer.  So the old picture is reported kept only when the
// name is really left empty, and the file named is the one this save moved
// it to.
int16_t put_in_place(const char* target) {
    for (uint8_t round = 0; round < SIDE_NAMES; ++round) {
        if (file_rename(temporary_name, target) == 0) {
            save.stage = STAGE_IDLE;
            return 0;  // no picture of that name (any more)
        }
        if (!move_aside(target)) {
            // Another save may have moved the picture aside itself since
            // our rename was refused: the name is free again, so go round.
            if (file_attributes(target) < 0) continue;
            break;
        }
        save.stage = STAGE_ASIDE;
        if (file_rename(temporary_name, target) == 0) {
            save.stage = STAGE_PLACED;
            file_delete(aside_name);  // should this fail, the old picture stays beside the new one
            save.stage = STAGE_IDLE;
            return 0;
        }
        if (file_rename(aside_name, target) == 0) break;  // the old picture is back
        save.stage = STAGE_WRITTEN;
        if (file_attributes(target) < 0) {
            // Neither picture can be given the target's name: both stay,
            // and the driver names the one that holds the old picture.
            save.kept_name = aside_name;
            save.stage = STAGE_IDLE;
            return SAVE_CANNOT_CREATE;
        }
        file_delete(aside_name);  // superseded by the picture now under the name
    }
    file_delete(temporary_name);
    save.stage = STAGE_IDLE;
    return SAVE_CANNOT_CREATE;
}

// A device takes what it takes: NUL all, a printer that is not there none
// (DOS answers its write with an error or a short count).  The picture is
// sent all the same and the save succeeds, as on DOS; only a file's short
// write (a full disk) fails the save.
bool to_device = false;

bool write_all(int16_t handle, const void* bytes, uint16_t count) {
    return file_write(handle, bytes, count) == count || to_device;
}

// Whether the name is one of DOS's devices.  DOS knows them by the name
// part alone, in any case and with any extension, and in every folder
// ("SUB\NUL" is NUL too, when SUB exists; DOS's open refuses it when SUB
// does not, and so the save fails as for any file there).
bool is_device(const char* name) {
    static const char* const devices[] = {"NUL",  "CON",  "PRN",  "AUX",  "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    const char* part = name;
    for (const char* p = name; *p != 0; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') part = p + 1;
    }
    for (const char* device : devices) {
        uint16_t i = 0;
        while (device[i] != 0 && to_upper(part[i]) == device[i]) ++i;
        if (device[i] == 0 && (part[i] == 0 || part[i] == '.')) return true;
    }
    return false;
}

bool write_scan_lines(int16_t handle, int16_t mode, const screen_geometry& g, uint16_t colours,
                      uint8_t* line, uint8_t* packed) {
    uint16_t bpl = g.bytes_per_line;
    if (mode > 6) {
        for (uint16_t row = 0; row < g.height; ++row) {
            uint16_t start = (uint16_t)(row * bpl);
            select_read_plane(0);
            if (colours > 16) {
                for (uint16_t k = 0; k < bpl; ++k) {
                    line[k] = (uint8_t)(mem_read8(PLANAR_SEGMENT, (uint16_t)(start + k)) + 16);
                }
            } else {
                for (uint8_t p = 0; p < g.planes; ++p) {
                    for (uint16_t k = 0; k < bpl; ++k) line[p * bpl + k] = mem_read8(PLANAR_SEGMENT, (uint16_t)(start + k));
                    select_read_plane((uint8_t)(p + 1));
                }
            }
            if (pcx_pack_line(handle, line, packed, (uint16_t)(g.planes * bpl)) != 0) return false;
        }
        return true;
    }
    for (uint16_t i = 0; i < g.height / 2; ++i) {
        for (uint16_t bank = 0; bank < 2; ++bank) {
            uint16_t start = (uint16_t)(bank * CGA_ODD_BANK + i * bpl);
            for (uint16_t k = 0; k < bpl; ++k) line[k] = mem_read8(CGA_SEGMENT, (uint16_t)(start + k));
            if (pcx_pack_line(handle, line, packed, bpl) != 0) return false;
        }
    }
    return true;
}

}  // namespace

uint16_t pcx_encode(const uint8_t* line, uint8_t* out, uint16_t count) {
    uint16_t length = 0;
    uint16_t i = 0;
    while (i < count) {
        uint8_t b = line[i++];
        uint8_t run = 1;
        while (i < count && run < 63 && line[i] == b) {
            ++i;
            ++run;
        }
        if (run > 1) {
            out[length++] = (uint8_t)(0xC0 | run);
            out[length++] = b;
        } else if (b >= 0xC0) {
            out[length++] = 0xC1;
            out[length++] = b;
        } else {
            out[length++] = b;
        }
    }
    return length;
}

int16_t pcx_pack_line(int16_t handle, const uint8_t* line, uint8_t* out, uint16_t count) {
    uint16_t length = pcx_encode(line, out, count);
    return write_all(handle, out, length) ? 0 : -1;
}

namespace {

// The file steps of the save: the picture written to the device, or under
// its temporary name and then put in place.
int16_t write_picture(const char* file_name, int16_t mode, const screen_geometry& g, uint8_t* line, uint8_t* packed) {
    to_device = is_device(file_name);
    int16_t handle;
    if (to_device) {
        handle = file_create(file_name);
        if (handle < 0) return SAVE_CANNOT_CREATE;
    } else {
        // A read-only picture (or a folder) of that name stays as it is.
        int16_t attributes = file_attributes(file_name);
        if (attributes >= 0 && (attributes & (FILE_READ_ONLY | FILE_DIRECTORY | FILE_VOLUME)) != 0)
            return SAVE_CANNOT_CREATE;
        handle = create_temporary(file_name);
        if (handle < 0) return SAVE_CANNOT_CREATE;
        save.stage = STAGE_WRITING;
        save.handle = handle;
        save.target = file_name;
    }

    pcx_header[0] = 10;
    pcx_header[1] = 5;
    pcx_header[2] = 1;
    pcx_header[3] = g.bits_per_pixel;
    put_word(4, 0);
    put_word(6, 0);
    put_word(8, (uint16_t)(g.width - 1));
    put_word(10, (uint16_t)(g.height - 1));
    put_word(12, g.width);
    put_word(14, g.height);
    pcx_header[64] = 0;
    pcx_header[65] = g.planes;
    put_word(66, g.bytes_per_line);
    uint16_t colours = (uint16_t)(1u << (g.bits_per_pixel * g.planes));
    const uint8_t* palette = read_palette((int16_t)colours);
    for (uint16_t i = 0; i < 48; ++i) pcx_header[16 + i] = palette[i];
    for (uint16_t i = 68; i < 128; ++i) pcx_header[i] = 0;

    bool ok = write_all(handle, pcx_header, sizeof pcx_header) &&
              write_scan_lines(handle, mode, g, colours, line, packed);
    if (ok && colours == 256) {
        static const uint8_t marker = 0x0C;
        ok = write_all(handle, &marker, 1) && write_all(handle, palette_buffer, sizeof palette_buffer);
    }
    bool closed = file_close(handle) == 0;
    if (to_device) return ok && closed ? 0 : SAVE_CANNOT_CREATE;
    save.stage = STAGE_WRITTEN;
    if (!ok || !closed) {
        file_delete(temporary_name);
        save.stage = STAGE_IDLE;
        return SAVE_CANNOT_CREATE;
    }
    return put_in_place(file_name);
}

}  // namespace

int16_t save_pcx(const char* file_name) {
    video_regs regs = {0x0F00, 0, 0, 0, 0};
    video_bios(regs);
    int16_t mode = (int16_t)(regs.ax & 0xFF);
    screen_geometry g;
    if (mode_geometry(mode, g) < 0) return SAVE_CANNOT_GRAB;

    uint16_t line_size = (uint16_t)(g.planes * g.width);
    uint8_t* line = (uint8_t*)mem_alloc(line_size);
    uint8_t* packed = line ? (uint8_t*)mem_alloc((uint16_t)(2 * line_size)) : 0;
    if (line == 0 || packed == 0) return SAVE_NO_MEMORY;

    // A break (Ctrl-C, Ctrl-Break, a signal on the simulated PC) waits
    // until the file steps are done: the run then ends with the old picture
    // or the new one under the name and no file of the save's beside it,
    // whatever step the break came at.  One that came before ends the run
    // here, before any file is touched.
    break_hold();
    int16_t result = write_picture(file_name, mode, g, line, packed);
    break_release();
    return result;
}

void abandon_save() {
    uint8_t stage = save.stage;
    save.stage = STAGE_IDLE;
    if (stage == STAGE_WRITING) file_close(save.handle);
    if (stage == STAGE_ASIDE && file_rename(aside_name, save.target) != 0) {
        save.kept_name = aside_name;  // both stay; the driver names the old one
        return;
    }
    if (stage == STAGE_WRITING || stage == STAGE_WRITTEN || stage == STAGE_ASIDE) file_delete(temporary_name);
    if (stage == STAGE_PLACED) file_delete(aside_name);
}

const char* save_pcx_kept_name() { return save.kept_name; }

void reset_export_data() {
    for (uint8_t& b : palette_buffer) b = 0;
    for (uint8_t& b : pcx_header) b = 0;
    save = SAVE_IDLE;
    to_device = false;
}
