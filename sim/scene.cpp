#include "sim/scene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/picture_decoder.h"
#define STBI_NO_HDR
#include "stb_image.h"

namespace sim {

namespace {

void fill(std::vector<float>& f, int x0, int y0, int x1, int y1, float v) {
    for (int y = std::max(0, y0); y < std::min(Scene::HEIGHT, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(Scene::WIDTH, x1); ++x) f[y * Scene::WIDTH + x] = v;
}

}  // namespace

// The test card, laid out for the captures' windows (mode 19 shows frame
// lines 40 to 438, every mode shows columns 0 to 639):
//  - a background darker at the top than at the bottom, in soft bands;
//  - a white frame on the outermost columns and on the frame line pairs
//    0-1, 40-41, 438-439 and 478-479, so that a lost edge row or column is
//    missing at once;
//  - a 64-step gray ramp across the middle, black to white;
//  - two field patches: white on even frame lines only (left, "A") and on
//    odd lines only (right, "B"), so a capture that starts on the wrong
//    field swaps what the two show;
//  - a staircase of one-field-line steps and a diagonal, which comb when
//    the fields are out of order;
//  - a filled circle and a black corner notch at the top left, for
//    geometry and orientation.
// Every horizontal edge but the field patches' lies between a frame line
// pair (one line of each field), so that both fields see it alike and the
// alignment's field-order test is not led astray by lines one field lacks.
namespace {

std::vector<float> draw_test_card() {
    constexpr int WIDTH = Scene::WIDTH, HEIGHT = Scene::HEIGHT;
    // Background: a gradient with soft horizontal bands, vertical detail
    // of the kind the field-order test needs wherever it looks.  (Each line
    // written once, not cleared first.)
    std::vector<float> f;
    f.reserve(WIDTH * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y)
        f.insert(f.end(), WIDTH, (float)(0.15 + 0.3 * y / (HEIGHT - 1) + 0.08 * std::sin(y * 2 * M_PI / 24)));
    // Circle, drawn in line pairs: radius 170 about column 320 and the
    // middle of frame lines 239 and 240, each line's run of pixels whose
    // centre lies inside.
    for (int y = 0; y < HEIGHT; ++y) {
        int dy = (y & ~1) + 1 - 240, room = 170 * 170 - dy * dy;
        if (room <= 0) continue;
        // The widest |x - 320| with (x - 320)^2 + dy^2 < 170^2.
        int half = (int)std::sqrt((double)room);
        while (half * half >= room) --half;
        fill(f, 320 - half, y, 320 + half + 1, y + 1, 0.5f);
    }
    // Gray ramp: 64 steps of 10 columns, frame lines 200 to 279.
    for (int step = 0; step < 64; ++step) fill(f, step * 10, 200, step * 10 + 10, 280, step / 63.0f);
    // Field patches, in the middle columns: the alignment looks at columns
    // 540 to 197 (cyclically) for every horizontal centering.
    for (int y = 80; y < 160; ++y) {
        fill(f, 220, y, 310, y + 1, (y % 2 == 0) ? 1.0f : 0.0f);
        fill(f, 330, y, 420, y + 1, (y % 2 == 1) ? 1.0f : 0.0f);
    }
    // Staircase: steps of one field line (two frame lines), 4 columns wide.
    for (int i = 0; i < 40; ++i) fill(f, 240 + i * 4, 320 + 2 * i, 244 + i * 4, 400, 1.0f);
    // Diagonal, one field line thick.
    for (int i = 0; i < 120; ++i) fill(f, 60 + i, 300 + 2 * (i / 4), 62 + i, 302 + 2 * (i / 4), 1.0f);
    // Frame.
    fill(f, 0, 0, 2, HEIGHT, 1.0f);
    fill(f, WIDTH - 2, 0, WIDTH, HEIGHT, 1.0f);
    for (int y : {0, 40, 438, 478}) fill(f, 0, y, WIDTH, y + 2, 1.0f);
    // Orientation notch.
    fill(f, 2, 42, 40, 80, 0.0f);
    return f;
}

// The test card is drawn once a process: every scene that shows it, still
// or moving, shares the one frame.
const std::shared_ptr<const std::vector<float>>& test_card_frame() {
    static const auto card = std::make_shared<const std::vector<float>>(draw_test_card());
    return card;
}

// The moving test card: a copy of the card with the ball where it stands,
// redrawn whenever the ball steps on.  The ball is drawn in frame line
// pairs, as the card's circle.
class MovingTestCard : public SceneSource {
public:
    MovingTestCard() : card_(test_card_frame()) {}

    std::shared_ptr<const std::vector<float>> frame_at(picos t, picos& begin, picos& end) override {
        // The ball steps a column every 1 / MOVING_BALL_SPEED seconds.
        const double step = (double)PS_PER_S / MOVING_BALL_SPEED;
        double k = std::floor((double)t / step);
        begin = (picos)std::ceil(k * step);
        if (begin > t) begin = t;
        end = std::max((picos)std::ceil((k + 1) * step), t + 1);
        double cx = moving_ball_x(t);
        auto frame = std::make_shared<std::vector<float>>(*card_);
        const double r = MOVING_BALL_DIAMETER / 2;
        for (int y = (int)(MOVING_BALL_Y - r) - 2; y <= (int)(MOVING_BALL_Y + r) + 2; ++y) {
            double dy = (y & ~1) + 1 - (double)MOVING_BALL_Y;
            for (int x = std::max(0, (int)(cx - r) - 1); x <= std::min(Scene::WIDTH - 1, (int)(cx + r) + 1); ++x) {
                double dx = x + 0.5 - cx;
                if (dx * dx + dy * dy < r * r) (*frame)[y * Scene::WIDTH + x] = 1.0f;
            }
        }
        return frame;
    }

private:
    std::shared_ptr<const std::vector<float>> card_;
};

}  // namespace

double moving_ball_x(picos t) {
    // In whole columns, once round is the frame and the ball's width.
    const double r = MOVING_BALL_DIAMETER / 2, round = Scene::WIDTH + MOVING_BALL_DIAMETER;
    double travelled = std::floor((double)t * MOVING_BALL_SPEED / (double)PS_PER_S);
    return std::fmod(MOVING_BALL_START_X + r + travelled, round) - r;
}

Scene::Scene()
    : Scene([]() -> const Frame& {
          static const auto black = std::make_shared<const std::vector<float>>(WIDTH * HEIGHT, 0.0f);
          return black;
      }) {}

Scene::Scene(std::vector<float> luminance)
    : frame_(std::make_shared<const std::vector<float>>(std::move(luminance))), pixels_(frame_->data()) {}

void Scene::fetch(picos t) {
    if (!source_) return;
    frame_ = source_->frame_at(t, begin_, end_);
    pixels_ = frame_->data();
}

Scene Scene::test_card() { return Scene(test_card_frame); }

Scene Scene::moving_test_card() {
    Scene s;
    s.source_ = std::make_shared<MovingTestCard>();
    s.fetch(0);
    return s;
}

Scene Scene::uniform(float luminance) { return Scene(std::vector<float>(WIDTH * HEIGHT, luminance)); }

Scene Scene::from_luminance(std::vector<float> luminance) {
    if (luminance.size() != (size_t)WIDTH * HEIGHT) return Scene();
    return Scene(std::move(luminance));
}

namespace {

using Samples8 = std::vector<uint8_t>;
using Samples16 = std::vector<uint16_t>;

// A decoded picture: `channels` samples a pixel (gray, gray and alpha, RGB
// or RGBA), each 0 to `full`, row after row.
struct Picture {
    int64_t width = 0, height = 0;
    int channels = 0;
    int64_t stride = 0;  // samples from a row to the next; 0: width * channels
    double full = 255;
    const uint8_t* bytes = nullptr;    // 8-bit samples, or
    const uint16_t* words = nullptr;   // 16-bit samples
};

template <typename T>
void box_filter(const T* samples, const Picture& p, std::vector<float>& out) {
    // Box-filter resampling onto the 640 x 480 frame, in 64-bit arithmetic
    // so that no product such as x * width overflows, whatever the size
    // limits.  The source columns of each frame column are found once.
    const int64_t w = p.width, h = p.height;
    const int n = p.channels;
    const int64_t stride = p.stride ? p.stride : w * n;
    if (w == Scene::WIDTH && h == Scene::HEIGHT) {
        // One sample a frame point (a video's frames, mostly): the same
        // arithmetic as below, without the box.
        for (int y = 0; y < Scene::HEIGHT; ++y) {
            const T* row = samples + y * stride;
            float* o = &out[y * Scene::WIDTH];
            if (n < 3) {
                for (int x = 0; x < Scene::WIDTH; ++x) o[x] = (float)((double)row[n * x] / 1.0 / p.full);
            } else {
                for (int x = 0; x < Scene::WIDTH; ++x) {
                    const T* s = row + n * x;
                    o[x] = (float)((0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2]) / 1.0 / p.full);
                }
            }
        }
        return;
    }
    int64_t sx0[Scene::WIDTH], sx1[Scene::WIDTH];
    for (int x = 0; x < Scene::WIDTH; ++x) {
        sx0[x] = x * w / Scene::WIDTH;
        sx1[x] = std::max(sx0[x] + 1, (x + 1) * w / Scene::WIDTH);
    }
    for (int y = 0; y < Scene::HEIGHT; ++y) {
        int64_t sy0 = y * h / Scene::HEIGHT, sy1 = std::max(sy0 + 1, (y + 1) * h / Scene::HEIGHT);
        for (int x = 0; x < Scene::WIDTH; ++x) {
            double sum = 0;
            int64_t count = 0;
            for (int64_t yy = sy0; yy < sy1; ++yy)
                for (int64_t xx = sx0[x]; xx < sx1[x]; ++xx) {
                    const T* s = samples + yy * stride + n * xx;
                    sum += n < 3 ? s[0] : 0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2];
                    ++count;
                }
            out[y * Scene::WIDTH + x] = (float)(sum / (double)count / p.full);
        }
    }
}

// The size check made before any pixel is decoded.
std::string size_problem(int64_t w, int64_t h) {
    if (w <= 0 || h <= 0)
        return "the picture has no pixels (" + std::to_string(w) + " x " + std::to_string(h) + ")";
    if (w > SCENE_MAX_SIDE || h > SCENE_MAX_SIDE || w * h > SCENE_MAX_PIXELS)
        return "the picture is " + std::to_string(w) + " x " + std::to_string(h) +
               " pixels; a scene may have at most " + std::to_string(SCENE_MAX_SIDE) + " on a side and " +
               std::to_string(SCENE_MAX_PIXELS / 1000000) + " million pixels";
    return "";
}

// The netpbm gray and colour maps, plain (P2, P3) and raw (P5, P6), read
// here rather than by the decoder, which ignores a maxval below 256: every
// sample is scaled by the file's own maxval, 1 to 65535 (one byte a sample
// below 256, two bytes high byte first from 256 on).  A sample above the
// maxval, a missing sample or a header out of order is refused.
class PnmReader {
public:
    PnmReader(FILE* f, int64_t file_size) : f_(f), file_size_(file_size) {}

    bool read(Picture& p, Samples8& bytes, Samples16& words, std::string& why) {
        int magic0 = std::getc(f_), magic1 = std::getc(f_);
        if (magic0 != 'P' || magic1 < '1' || magic1 > '7') return fail(why, "not a netpbm file");
        if (magic1 != '2' && magic1 != '3' && magic1 != '5' && magic1 != '6')
            return fail(why, std::string("P") + (char)magic1 +
                                 " netpbm files are not read (gray and colour maps P2, P3, P5 and P6 are)");
        bool plain = magic1 == '2' || magic1 == '3';
        p.channels = (magic1 == '3' || magic1 == '6') ? 3 : 1;
        int64_t w, h, maxval;
        if (!number(w) || !number(h)) return fail(why, "its header has no width and height");
        std::string size = size_problem(w, h);
        if (!size.empty()) return fail(why, size);
        if (!number(maxval)) return fail(why, "its header has no maxval");
        if (maxval < 1 || maxval > 65535)
            return fail(why, "its maxval is " + std::to_string(maxval) + ", not 1 to 65535");
        // One whitespace character ends the header.
        int c = std::getc(f_);
        if (c == EOF) return fail(why, "the file ends before its first pixel");
        if (!is_space(c)) return fail(why, "its header does not end in a blank or a line end");
        p.width = w;
        p.height = h;
        p.full = (double)maxval;
        size_t count = (size_t)(w * h * p.channels);
        bool wide = maxval > 255;
        // Memory only for samples the file can hold: a raw sample takes one
        // or two bytes, a plain one a digit and a blank.
        int64_t left = file_size_ - std::ftell(f_);
        if (left < (int64_t)count * (plain ? 2 : wide ? 2 : 1) - (plain ? 1 : 0))
            return fail(why, "the file ends before its last pixel");
        if (wide) words.resize(count);
        else bytes.resize(count);
        for (size_t i = 0; i < count; ++i) {
            int64_t v;
            if (plain) {
                if (!number(v)) return fail(why, "the file ends before its last pixel, or holds no number there");
            } else if (wide) {
                int hi = std::getc(f_), lo = std::getc(f_);
                if (hi == EOF || lo == EOF) return fail(why, "the file ends before its last pixel");
                v = hi << 8 | lo;
            } else {
                v = std::getc(f_);
                if (v == EOF) return fail(why, "the file ends before its last pixel");
            }
            if (v > maxval)
                return fail(why, "a sample is " + std::to_string(v) + ", above the maxval " + std::to_string(maxval));
            if (wide) words[i] = (uint16_t)v;
            else bytes[i] = (uint8_t)v;
        }
        if (wide) p.words = words.data();
        else p.bytes = bytes.data();
        return true;
    }

private:
    static bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    static bool fail(std::string& why, std::string text) {
        why = std::move(text);
        return false;
    }

    // Skips blanks and comments (from # to the line end), then reads a
    // decimal number; it saturates far above every limit.
    bool number(int64_t& value) {
        int c = std::getc(f_);
        for (;;) {
            if (c == '#') {
                while (c != EOF && c != '\n' && c != '\r') c = std::getc(f_);
            } else if (is_space(c)) {
                c = std::getc(f_);
            } else {
                break;
            }
        }
        if (c < '0' || c > '9') {
            if (c != EOF) std::ungetc(c, f_);
            return false;
        }
        value = 0;
        while (c >= '0' && c <= '9') {
            value = std::min<int64_t>(value * 10 + (c - '0'), INT64_C(1) << 40);
            c = std::getc(f_);
        }
        if (c != EOF) std::ungetc(c, f_);
        return true;
    }

    FILE* f_;
    int64_t file_size_;
};

// The decoder's reason, or a reason of our own when it gives none.  Its
// reason for an unknown PNG chunk starts with the chunk's four type bytes,
// so a zero among them (a file cut short in a chunk header) leaves it
// empty or a few letters, and other bytes may be unprintable.
std::string decoder_reason() {
    const char* reason = stbi_failure_reason();
    if (reason == nullptr || *reason == 0) return "the file is damaged, cut short, or no picture this program reads";
    std::string text = reason;
    if (text.size() <= 4) return "the file is damaged or cut short in a PNG chunk";
    if (text == "outofmem") return "the picture needs more memory than a scene may take (outofmem)";
    for (char& c : text) {
        if ((unsigned char)c < 0x20 || (unsigned char)c > 0x7E) c = '?';
    }
    return text;
}

// A PNG file's size from its header: the decoder's own header check refuses
// pictures past 1 GB of samples without saying their size ("unknown image
// type").
bool png_size(const unsigned char* head, size_t length, int64_t& w, int64_t& h) {
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (length < 24 || std::memcmp(head, SIGNATURE, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    auto be32 = [&](int at) {
        return (int64_t)head[at] << 24 | (int64_t)head[at + 1] << 16 | (int64_t)head[at + 2] << 8 | head[at + 3];
    };
    w = be32(16);
    h = be32(20);
    return true;
}

// Drops the PNG data chunks that hold no data: the decoder copies a chunk's
// data to the end of the data it has gathered, which before the first
// chunk with data is no memory at all.  Anything after a chunk that runs
// past the end of the file stays as it is.
void without_empty_data_chunks(std::vector<unsigned char>& png) {
    size_t in = 8, out = 8;
    while (in + 12 <= png.size()) {
        uint64_t length = (uint64_t)png[in] << 24 | png[in + 1] << 16 | png[in + 2] << 8 | png[in + 3];
        if (length == 0 && std::memcmp(&png[in + 4], "IDAT", 4) == 0) {
            in += 12;
            continue;
        }
        size_t chunk = (size_t)std::min<uint64_t>(12 + length, png.size() - in);
        std::memmove(&png[out], &png[in], chunk);
        in += chunk;
        out += chunk;
    }
    std::memmove(&png[out], &png[in], png.size() - in);
    png.resize(out + png.size() - in);
}

// Whether a JPEG file's Huffman tables each hold at most 256 codes.  The
// decoder fills a table of 256 codes (and its size list of 257) from the
// counts without checking their sum, so a damaged table would be written
// past its end.  The decoder finds a marker wherever FF and the marker's
// byte stand, skipping any other byte, so every FF C4 of the file is taken
// as a table segment: valid data never holds one (an FF in a scan's data is
// followed by 00 or a restart number).
bool jpeg_tables_fit(const std::vector<unsigned char>& jpeg) {
    const size_t size = jpeg.size();
    for (size_t at = 0; at + 1 < size; ++at) {
        if (jpeg[at] != 0xFF || jpeg[at + 1] != 0xC4 || at + 4 > size) continue;
        size_t length = (size_t)jpeg[at + 2] << 8 | jpeg[at + 3];
        size_t end = std::min(size, at + 2 + length);
        // Past its end the decoder reads zeros, which add no codes.
        for (size_t t = at + 4; t < end;) {
            unsigned codes = 0;
            for (size_t i = t + 1; i <= t + 16 && i < size; ++i) codes += jpeg[i];
            if (codes > 256) return false;
            t += 17 + codes;
        }
    }
    return true;
}

}  // namespace

bool Scene::load(const std::string& path, Scene& scene, std::string& error, double start_seconds) {
    auto refuse = [&](const std::string& why) {
        error = "cannot read the scene " + path + ": " + why;
        return false;
    };
    // A video, tried when the file is no picture: `picture_reason` is the
    // still decoders' reason, given when FFmpeg knows the file no better.
    // With `only_moving`, a video of one frame is left to the still path.
    auto video = [&](const std::string& picture_reason, bool only_moving, bool& taken) {
        std::shared_ptr<SceneSource> source;
        std::string why;
        bool moving = false;
        taken = false;
        if (!scene_detail::open_video(path, start_seconds, source, why, &moving)) {
            return refuse(why.empty() ? picture_reason : why);
        }
        if (only_moving && !moving) return false;
        taken = true;
        scene = from_source(std::move(source), start_seconds);
        return true;
    };
    // A regular file only: a device or a pipe might never end, and opening
    // a FIFO waits for a writer that may never come, so the kind is known
    // before the file is opened (and checked again on what was opened, as
    // the name may have changed hands in between).
    struct stat st;
    auto kind_problem = [&]() -> const char* {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
        if (S_ISSOCK(st.st_mode)) return "it is a socket, not a regular file";
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
        if (!S_ISREG(st.st_mode)) return "it is not a regular file";
        return nullptr;
    };
    if (::stat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
    if (const char* problem = kind_problem()) return refuse(problem);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(std::strerror(errno));
    if (fstat(fd, &st) != 0) {
        int reason = errno;
        ::close(fd);
        return refuse(std::strerror(reason));
    }
    if (const char* problem = kind_problem()) {
        ::close(fd);
        return refuse(problem);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        int reason = errno;
        ::close(fd);
        return refuse(std::strerror(reason));
    }
    struct FileCloser {
        FILE* f;
        ~FileCloser() { std::fclose(f); }
    } closer{f};

    Picture p;
    Samples8 pnm_bytes;
    Samples16 pnm_words;
    unsigned char* decoded = nullptr;
    int first = std::getc(f), second = std::getc(f);
    std::rewind(f);
    if (first == 'P' && second >= '1' && second <= '7') {
        std::string why;
        if (!PnmReader(f, (int64_t)st.st_size).read(p, pnm_bytes, pnm_words, why)) return refuse(why);
    } else {
        // Decoded from memory, so that a PNG's empty data chunks can be
        // dropped first: the whole file, as the decoder gathers a PNG's data
        // anyway, within the decoder's block limit.
        bool taken = false;
        if ((uint64_t)st.st_size > DECODER_BLOCK_LIMIT)
            return video("the file is larger than " + std::to_string(DECODER_BLOCK_LIMIT >> 20) + " MB", false, taken);
        if (st.st_size == 0) return refuse("the file is empty");
        std::vector<unsigned char> file((size_t)st.st_size);
        if (std::fread(file.data(), 1, file.size(), f) != file.size()) return refuse("the file could not be read whole");
        // The size is checked from the header before anything is decoded.
        int64_t png_w, png_h;
        if (png_size(file.data(), file.size(), png_w, png_h)) {
            std::string size = size_problem(png_w, png_h);
            if (!size.empty()) return refuse(size);
            without_empty_data_chunks(file);
        }
        // The decoder takes a file for a JPEG when it starts with FF and,
        // after any more fill bytes FF, D8.
        if (!file.empty() && file[0] == 0xFF && !jpeg_tables_fit(file))
            return refuse("the JPEG file is damaged: a Huffman table holds more than 256 codes");
        // Loaded in the file's own channels and converted here: the
        // decoder's own conversion of 16-bit gray files to RGB crashes.
        int w = 0, h = 0, n = 0;
        decoder_forget_failure();
        if (!stbi_info_from_memory(file.data(), (int)file.size(), &w, &h, &n)) {
            const char* reason = stbi_failure_reason();
            if (reason != nullptr && std::strcmp(reason, "unknown image type") == 0)
                return video("not a picture or video this program reads", false, taken);
            return refuse(decoder_reason());
        }
        // An animated GIF is a video; a GIF of one frame stays a picture.
        if (file.size() >= 6 && std::memcmp(file.data(), "GIF8", 4) == 0) {
            std::string kept = error;
            bool moved = video("", true, taken);
            if (taken) return moved;
            error = kept;
        }
        // A BMP whose rows run from the top down says so with a negative
        // height; the decoder's header check passes the sign on (its
        // decoding does not).
        int64_t height = h;
        if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M' && height < 0) height = -height;
        std::string size = size_problem(w, height);
        if (!size.empty()) return refuse(size);
        // No format the decoder reads packs more than some 15,000 pixels
        // into a byte (the Softimage PIC's longest run; PNG's deflate, GIF's
        // codes and JPEG's blocks far fewer): a file that claims more is cut
        // short or damaged, and decoding it would only spend seconds on
        // nothing.
        if ((uint64_t)w * (uint64_t)height > DECODER_PIXELS_A_BYTE * (uint64_t)file.size())
            return refuse("the file is damaged: " + std::to_string(file.size()) + " bytes cannot hold " +
                          std::to_string(w) + " x " + std::to_string(height) + " pixels");
        decoder_forget_failure();
        decoded = stbi_load_from_memory(file.data(), (int)file.size(), &w, &h, &n, 0);
        if (decoded == nullptr) return refuse(decoder_reason());
        size = size_problem(w, h);
        if (!size.empty() || n < 1 || n > 4) {
            stbi_image_free(decoded);
            return refuse(size.empty() ? "the decoder gave an unknown pixel layout" : size);
        }
        p.width = w;
        p.height = h;
        p.channels = n;
        p.full = 255;
        p.bytes = decoded;
    }
    std::vector<float> frame(WIDTH * HEIGHT);
    if (p.words) box_filter(p.words, p, frame);
    else box_filter(p.bytes, p, frame);
    if (decoded) stbi_image_free(decoded);
    scene = Scene(std::move(frame));
    return true;
}

Scene Scene::from_source(std::shared_ptr<SceneSource> source, double start_seconds) {
    Scene s;
    s.source_ = std::move(source);
    s.start_at(start_seconds);
    return s;
}

void Scene::start_at(double start_seconds) {
    start_ = (picos)std::llround(start_seconds * (double)PS_PER_S);
    fetch(start_);
}

namespace scene_detail {

void resample(const uint8_t* samples, int64_t width, int64_t height, int channels, int64_t stride,
              std::vector<float>& frame) {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.stride = stride;
    p.full = 255;
    frame.resize(Scene::WIDTH * Scene::HEIGHT);
    box_filter(samples, p, frame);
}

std::string size_problem(int64_t width, int64_t height) { return sim::size_problem(width, height); }

}  // namespace scene_detail

}  // namespace sim
