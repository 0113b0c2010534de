// A recording of the monitor: every frame of virtual time (30 a second)
// one frame of an animated GIF, an APNG or an MP4 video, the picture scaled
// nearest-neighbour to a fixed 640x480.
//
// The file is written without a name in the target's folder and takes the
// target's name when the recording is complete (apps/output_file.h), so a
// failed or killed run leaves no half-written file and an existing file of
// that name stays until its replacement is whole.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apps/monitor.h"
#include "apps/output_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int WIDTH = 640, HEIGHT = 480;  // 4:3, as the monitor shows every mode
constexpr int RATE = 30;                  // frames a second of virtual time
constexpr int HOLD_FRAMES = 2 * RATE;     // the finished picture's time at the end

enum class Kind { gif, apng, mp4 };

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// The screen scaled to WIDTH x HEIGHT, each output pixel the source pixel
// under it (sharp blocks); black for a screen without a picture.
void scale_nearest(const sim::Screen& screen, std::vector<uint8_t>& out) {
    out.assign((size_t)WIDTH * HEIGHT * 3, 0);
    int w = screen.width, h = screen.height;
    if (w <= 0 || h <= 0 || screen.rgb.size() < (size_t)w * h * 3) return;
    std::vector<int> xs(WIDTH);
    for (int x = 0; x < WIDTH; ++x) xs[x] = (int)((int64_t)x * w / WIDTH);
    uint8_t* o = out.data();
    for (int y = 0; y < HEIGHT; ++y) {
        const uint8_t* row = screen.rgb.data() + (size_t)((int64_t)y * h / HEIGHT) * w * 3;
        for (int x = 0; x < WIDTH; ++x, o += 3) {
            const uint8_t* p = row + (size_t)xs[x] * 3;
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
        }
    }
}

// Where the recording has a temporary name (a file system without nameless
// files), a run ended by a signal (Ctrl-C where no view takes the keys,
// kill) leaves no temporary file behind: the handler removes it and passes
// the signal on to what handled it before (the terminal's restore, or the
// default end).
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
char temp_to_remove[4096];
struct sigaction previous_actions[std::size(CLEANUP_SIGNALS)];
bool cleanup_installed = false;

void remove_temp_and_pass_on(int signal_number) {
    if (temp_to_remove[0]) unlink(temp_to_remove);
    for (size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i)
        if (CLEANUP_SIGNALS[i] == signal_number) sigaction(signal_number, &previous_actions[i], nullptr);
    raise(signal_number);
}

bool handler_is_ours(int signal_number) {
    struct sigaction current = {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == remove_temp_and_pass_on;
}

// Installed when the file is made, and again at every frame for a signal
// whose handler was replaced since (the terminal sets its own when the run
// starts): the one it found is the one it passes the signal on to.
void install_cleanup(const std::string& temp) {
    if (temp.empty() || temp.size() >= sizeof temp_to_remove) return;
    memcpy(temp_to_remove, temp.c_str(), temp.size() + 1);
    struct sigaction action = {};
    action.sa_handler = remove_temp_and_pass_on;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i)
        if (!handler_is_ours(CLEANUP_SIGNALS[i])) sigaction(CLEANUP_SIGNALS[i], &action, &previous_actions[i]);
    cleanup_installed = true;
}

void remove_cleanup() {
    if (!cleanup_installed) return;
    for (size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i)
        if (handler_is_ours(CLEANUP_SIGNALS[i])) sigaction(CLEANUP_SIGNALS[i], &previous_actions[i], nullptr);
    temp_to_remove[0] = 0;
    cleanup_installed = false;
}

// The colours of the GIF frames, exactly those of the pictures.  A slot
// keeps its colour from frame to frame (the GIF encoder leaves out what did
// not change by comparing colour indexes with the frame before), and a slot
// is given a new colour only when neither the frame before nor this one
// shows its old one.
class GifPalette {
public:
    GifPalette() { std::fill(std::begin(argb_), std::end(argb_), 0xFF000000u); }

    const uint32_t* colours() const { return argb_; }

    // Indexes of `rgb` (WIDTH x HEIGHT) into `out` (WIDTH a line).  True
    // when a slot that had a colour got another one.
    bool map(const std::vector<uint8_t>& rgb, uint8_t* out) {
        bool reassigned = false;
        // The frame's colours.
        std::map<uint32_t, int> colours;  // colour -> slot (or -1 until it has one)
        uint32_t last = 0xFFFFFFFF;
        for (size_t i = 0; i < rgb.size(); i += 3) {
            uint32_t c = (uint32_t)rgb[i] << 16 | (uint32_t)rgb[i + 1] << 8 | rgb[i + 2];
            if (c == last) continue;
            last = c;
            colours.emplace(c, -1);
        }
        bool in_frame[256] = {};
        for (auto& [c, slot] : colours) {
            auto s = slots_.find(c);
            if (s != slots_.end()) {
                slot = s->second;
                in_frame[slot] = true;
            }
        }
        // Slots for the new ones.
        // Slots never given first, then ones whose colour neither frame
        // shows; when this frame and the one before show more than 256
        // colours together (a whole new palette), any this frame does not
        // use: such a frame's palette is another than the first frame's (but
        // for the one case of the first frame's very 256 colours), and the
        // encoder then writes it whole, comparing nothing.
        int fresh = 0, reused = 0, any = 0;
        for (auto& [c, slot] : colours) {
            if (slot >= 0) continue;
            while (fresh < 256 && given_[fresh]) ++fresh;
            while (reused < 256 && (in_frame[reused] || used_before_[reused])) ++reused;
            while (any < 256 && in_frame[any]) ++any;
            int free_slot = fresh < 256 ? fresh : reused < 256 ? reused : any;
            if (free_slot < 256) {
                slot = free_slot;
                if (given_[slot]) {
                    slots_.erase(argb_[slot] & 0xFFFFFF);
                    reassigned = true;
                }
                given_[slot] = true;
                argb_[slot] = 0xFF000000u | c;
                slots_[c] = slot;
                in_frame[slot] = true;
            } else {
                slot = nearest(c);  // more than 256 colours in one picture: not a VGA one
            }
        }
        // The indexes, and which slots this frame used for the next one.
        std::fill(std::begin(used_before_), std::end(used_before_), false);
        last = 0xFFFFFFFF;
        uint8_t index = 0;
        for (int y = 0; y < HEIGHT; ++y) {
            const uint8_t* p = rgb.data() + (size_t)y * WIDTH * 3;
            uint8_t* o = out + (size_t)y * WIDTH;
            for (int x = 0; x < WIDTH; ++x, p += 3) {
                uint32_t c = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
                if (c != last) {
                    last = c;
                    index = (uint8_t)colours[c];
                    used_before_[index] = true;
                }
                o[x] = index;
            }
        }
        return reassigned;
    }

private:
    int nearest(uint32_t c) const {
        int best = 0;
        long best_d = -1;
        for (int s = 0; s < 256; ++s) {
            long d = 0;
            for (int shift : {16, 8, 0}) {
                long e = (long)((c >> shift) & 0xFF) - (long)((argb_[s] >> shift) & 0xFF);
                d += e * e;
            }
            if (best_d < 0 || d < best_d) best = s, best_d = d;
        }
        return best;
    }

    uint32_t argb_[256];
    bool given_[256] = {};
    bool used_before_[256] = {};
    std::map<uint32_t, int> slots_;
};

class Recording : public View {
public:
    ~Recording() override {
        close_output();
        file_.discard();
        remove_cleanup();
    }

    bool open(const std::string& path, Kind kind, std::string& error) {
        path_ = path;
        kind_ = kind;
        if (!make_temp(error)) return false;
        if (!open_encoder(error) || !open_output(error)) {
            error = "cannot record " + path_ + ": " + error;
            return false;
        }
        return true;
    }

    bool wants_frame() override { return true; }

    void show(const sim::Screen& screen, const MonitorStatus& status) override {
        if (!error_.empty()) return;
        install_cleanup(file_.temp_name());
        if (status.held) {
            hold_finished(screen);
            return;
        }
        double frames = status.virtual_seconds * RATE;
        // A frame time's picture; the run's last picture belongs to the frame
        // after the last frame time, once virtual time has gone on past it.
        int64_t index = status.ended ? (int64_t)std::ceil(frames - 1e-6) : std::llround(frames);
        scale_nearest(screen, picture_);
        if (held_start_ < 0) {
            held_.swap(picture_);
            held_start_ = held_end_ = index;
            return;
        }
        bool same = picture_ == held_;
        if (index <= held_end_) {
            // The moment shown again (the machine held, or the run's end):
            // its picture is the latest one.
            if (same) return;
            if (held_start_ < held_end_) {
                emit(held_start_, held_end_ - held_start_);
                held_start_ = held_end_;
            }
            held_.swap(picture_);
            return;
        }
        if (same) {
            held_end_ = index;  // one frame that lasts longer
            return;
        }
        emit(held_start_, index - held_start_);
        held_.swap(picture_);
        held_start_ = held_end_ = index;
    }

    bool finish(std::string& error) override {
        if (finished_) return true;
        finished_ = true;
        if (error_.empty() && held_start_ >= 0) {
            // The animations' muxers give the last frame the time of the one
            // before unless told.
            int64_t end = held_end_ + 1;
            if (kind_ == Kind::gif)
                av_opt_set_int(format_->priv_data, "final_delay",
                               av_rescale(end, 100, RATE) - av_rescale(held_start_, 100, RATE), 0);
            if (kind_ == Kind::apng)
                av_opt_set_q(format_->priv_data, "final_delay", AVRational{(int)(end - held_start_), RATE}, 0);
            emit(held_start_, end - held_start_);
        }
        if (error_.empty() && spooling_) spool_out(palette_.colours());
        if (error_.empty()) drain(true);
        if (error_.empty()) {
            int r = av_write_trailer(format_);
            if (r < 0) error_ = "cannot finish the recording: " + av_text(r);
        }
        int written = close_output();
        if (written < 0 && error_.empty()) error_ = "cannot write the recording: " + av_text(written);
        std::string why;
        if (error_.empty() && !file_.commit(why)) error_ = "cannot put the recording in place: " + why;
        file_.discard();
        remove_cleanup();
        if (!error_.empty()) {
            error = "cannot record " + path_ + ": " + error_;
            return false;
        }
        return true;
    }

private:
    // The finished picture after the run's last frame, for HOLD_FRAMES: a
    // recording that ended on the text screen the driver leaves would show
    // the picture only for the moment before it, a looping animation as a
    // flash.
    void hold_finished(const sim::Screen& screen) {
        scale_nearest(screen, picture_);
        if (held_start_ < 0) {
            held_.swap(picture_);
            held_start_ = 0;
            held_end_ = HOLD_FRAMES - 1;
            return;
        }
        int64_t start = held_end_ + 1;
        if (picture_ == held_) {
            held_end_ = start + HOLD_FRAMES - 1;
            return;
        }
        emit(held_start_, start - held_start_);
        held_.swap(picture_);
        held_start_ = start;
        held_end_ = start + HOLD_FRAMES - 1;
    }

    // The new file, in the target's folder.
    bool make_temp(std::string& error) {
        std::string problem = target_problem(path_);
        if (problem.empty() && file_.create(path_, problem)) {
            install_cleanup(file_.temp_name());
            return true;
        }
        error = "cannot record " + path_ + ": " + problem;
        return false;
    }

    bool open_encoder(std::string& error) {
        const AVCodec* codec = nullptr;
        if (kind_ == Kind::gif) codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
        else if (kind_ == Kind::apng) codec = avcodec_find_encoder(AV_CODEC_ID_APNG);
        else {
            codec = avcodec_find_encoder_by_name("libx264");
            if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        }
        if (!codec) {
            error = "this FFmpeg has no encoder for it";
            return false;
        }
        encoder_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!encoder_ || !frame_ || !packet_) {
            error = "out of memory";
            return false;
        }
        encoder_->width = WIDTH;
        encoder_->height = HEIGHT;
        encoder_->time_base = AVRational{1, RATE};
        encoder_->framerate = AVRational{RATE, 1};
        encoder_->sample_aspect_ratio = AVRational{1, 1};
        AVDictionary* options = nullptr;
        if (kind_ == Kind::gif) {
            encoder_->pix_fmt = AV_PIX_FMT_PAL8;
        } else if (kind_ == Kind::apng) {
            encoder_->pix_fmt = AV_PIX_FMT_RGB24;
        } else {
            encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
            encoder_->gop_size = 10 * RATE;
            if (codec->id == AV_CODEC_ID_H264) {
                av_dict_set(&options, "crf", "18", 0);
                av_dict_set(&options, "preset", "fast", 0);
            } else {
                encoder_->flags |= AV_CODEC_FLAG_QSCALE;
                encoder_->global_quality = FF_QP2LAMBDA * 3;
            }
            sws_ = sws_getContext(WIDTH, HEIGHT, AV_PIX_FMT_RGB24, WIDTH, HEIGHT, AV_PIX_FMT_YUV420P, SWS_POINT,
                                  nullptr, nullptr, nullptr);
            if (!sws_) {
                error = "cannot convert the pictures for the video";
                return false;
            }
        }
        const char* format_name = kind_ == Kind::gif ? "gif" : kind_ == Kind::apng ? "apng" : "mp4";
        int r = avformat_alloc_output_context2(&format_, nullptr, format_name, file_.name().c_str());
        if (r < 0 || !format_) {
            error = "no " + std::string(format_name) + " writer: " + av_text(r);
            return false;
        }
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        r = avcodec_open2(encoder_, codec, &options);
        av_dict_free(&options);
        if (r < 0) {
            error = "cannot start the " + std::string(codec->name) + " encoder: " + av_text(r);
            return false;
        }
        frame_->format = encoder_->pix_fmt;
        frame_->width = WIDTH;
        frame_->height = HEIGHT;
        r = av_frame_get_buffer(frame_, 0);
        if (r < 0) {
            error = "out of memory";
            return false;
        }
        return true;
    }

    bool open_output(std::string& error) {
        stream_ = avformat_new_stream(format_, nullptr);
        if (!stream_) {
            error = "out of memory";
            return false;
        }
        stream_->time_base = encoder_->time_base;
        stream_->avg_frame_rate = encoder_->framerate;
        avcodec_parameters_from_context(stream_->codecpar, encoder_);
        int r = avio_open(&format_->pb, file_.name().c_str(), AVIO_FLAG_WRITE);
        if (r < 0) {
            error = "cannot write the file: " + av_text(r);
            return false;
        }
        AVDictionary* options = nullptr;
        if (kind_ == Kind::gif) av_dict_set(&options, "loop", "0", 0);    // loop forever
        if (kind_ == Kind::apng) av_dict_set(&options, "plays", "0", 0);  // loop forever
        if (kind_ == Kind::mp4) av_dict_set(&options, "movflags", "+faststart", 0);
        r = avformat_write_header(format_, &options);
        av_dict_free(&options);
        if (r < 0) {
            error = "cannot start the file: " + av_text(r);
            return false;
        }
        return true;
    }

    // 0, or the error of the file's writing.
    int close_output() {
        int result = 0;
        if (format_) {
            if (format_->pb) {
                avio_flush(format_->pb);
                result = format_->pb->error;
                int r = avio_closep(&format_->pb);
                if (result == 0) result = r;
            }
            avformat_free_context(format_);
            format_ = nullptr;
        }
        if (encoder_) avcodec_free_context(&encoder_);
        if (frame_) av_frame_free(&frame_);
        if (packet_) av_packet_free(&packet_);
        if (sws_) {
            sws_freeContext(sws_);
            sws_ = nullptr;
        }
        return result;
    }

    // `held_` as the recording's frames `start` to `start + count - 1`: one
    // frame that lasts `count` frame times in an animation, `count` frames of
    // the video.
    void emit(int64_t start, int64_t count) {
        if (!error_.empty() || count <= 0) return;
        if (kind_ == Kind::gif) {
            emit_gif(start, count);
            return;
        }
        int r = av_frame_make_writable(frame_);
        if (r < 0) {
            error_ = "out of memory";
            return;
        }
        if (kind_ == Kind::apng) {
            for (int y = 0; y < HEIGHT; ++y)
                memcpy(frame_->data[0] + (size_t)y * frame_->linesize[0], held_.data() + (size_t)y * WIDTH * 3,
                       (size_t)WIDTH * 3);
            send(start, count);
            return;
        }
        const uint8_t* source[1] = {held_.data()};
        int source_line[1] = {WIDTH * 3};
        sws_scale(sws_, source, source_line, 0, HEIGHT, frame_->data, frame_->linesize);
        for (int64_t i = 0; i < count && error_.empty(); ++i) send(start + i, 1);
    }

    // A GIF frame.  The encoder leaves out what did not change only while
    // the palette is the first frame's; so the frames wait, as what changed
    // from the frame before, until the palette is complete (the run's end,
    // or a colour that needs a slot another colour had), and are encoded
    // then with the palette as it has become.
    void emit_gif(int64_t start, int64_t count) {
        uint32_t before[256];
        std::copy(palette_.colours(), palette_.colours() + 256, before);
        indexes_.resize((size_t)WIDTH * HEIGHT);
        bool reassigned = palette_.map(held_, indexes_.data());
        if (!spooling_) {
            encode_gif(indexes_.data(), palette_.colours(), start, count);
            return;
        }
        if (reassigned) {
            spool_out(before);
            encode_gif(indexes_.data(), palette_.colours(), start, count);
            return;
        }
        // What changed: the rectangle around the differing indexes.
        if (spool_canvas_.empty()) spool_canvas_.assign(indexes_.size(), 0);
        int x0 = WIDTH, x1 = -1, y0 = HEIGHT, y1 = -1;
        for (int y = 0; y < HEIGHT; ++y) {
            const uint8_t* a = indexes_.data() + (size_t)y * WIDTH;
            const uint8_t* b = spool_canvas_.data() + (size_t)y * WIDTH;
            if (memcmp(a, b, WIDTH) == 0) continue;
            y0 = std::min(y0, y);
            y1 = y;
            int l = 0, r = WIDTH - 1;
            while (a[l] == b[l]) ++l;
            while (a[r] == b[r]) --r;
            x0 = std::min(x0, l);
            x1 = std::max(x1, r);
        }
        SpooledFrame f{start, count, x0, y0, x1 - x0 + 1, y1 - y0 + 1, {}};
        if (x1 < 0) f.w = f.h = 0;
        for (int y = 0; y < f.h; ++y) {
            const uint8_t* row = indexes_.data() + (size_t)(y0 + y) * WIDTH + x0;
            f.indexes.insert(f.indexes.end(), row, row + f.w);
        }
        spooled_bytes_ += f.indexes.size() + sizeof f;
        spool_.push_back(std::move(f));
        spool_canvas_.swap(indexes_);
        if (spooled_bytes_ > MAX_SPOOL) spool_out(palette_.colours());
    }

    // The waiting frames to the encoder with `palette`; from now on every
    // frame goes to it at once.
    void spool_out(const uint32_t* palette) {
        std::vector<uint8_t> canvas((size_t)WIDTH * HEIGHT, 0);
        for (const SpooledFrame& f : spool_) {
            for (int y = 0; y < f.h; ++y)
                memcpy(canvas.data() + (size_t)(f.y + y) * WIDTH + f.x, f.indexes.data() + (size_t)y * f.w, f.w);
            encode_gif(canvas.data(), palette, f.start, f.count);
        }
        spool_.clear();
        spool_canvas_.clear();
        spooled_bytes_ = 0;
        spooling_ = false;
    }

    // To the encoder.  It compares a frame's indexes with the frame before
    // when the frame has the first frame's palette; where the frame before
    // showed a slot in another colour, that would be wrong, and the frame
    // goes with a palette that differs from the first one in a slot it does
    // not show (or, showing all 256, with two slots swapped): the encoder
    // then writes it whole.
    void encode_gif(const uint8_t* indexes, const uint32_t* palette, int64_t start, int64_t count) {
        if (!error_.empty()) return;
        int r = av_frame_make_writable(frame_);
        if (r < 0) {
            error_ = "out of memory";
            return;
        }
        bool used[256] = {};
        for (size_t i = 0; i < (size_t)WIDTH * HEIGHT; ++i) used[indexes[i]] = true;
        uint32_t sent[256];
        std::copy(palette, palette + 256, sent);
        int swap_a = -1, swap_b = -1;
        if (!gif_sent_) {
            std::copy(palette, palette + 256, gif_first_);
        } else if (std::equal(sent, sent + 256, gif_first_)) {
            bool compared_wrongly = false;
            for (int i = 0; i < 256; ++i) compared_wrongly = compared_wrongly || (gif_used_[i] && gif_last_[i] != gif_first_[i]);
            if (compared_wrongly) {
                int unused = (int)(std::find(used, used + 256, false) - used);
                if (unused < 256) {
                    sent[unused] ^= 1;
                } else {
                    swap_a = 0, swap_b = 1;
                    std::swap(sent[0], sent[1]);
                    std::swap(used[0], used[1]);
                }
            }
        }
        for (int y = 0; y < HEIGHT; ++y) {
            uint8_t* o = frame_->data[0] + (size_t)y * frame_->linesize[0];
            memcpy(o, indexes + (size_t)y * WIDTH, WIDTH);
            if (swap_a >= 0)
                for (int x = 0; x < WIDTH; ++x) o[x] = o[x] == swap_a ? swap_b : o[x] == swap_b ? swap_a : o[x];
        }
        memcpy(frame_->data[1], sent, sizeof sent);
        std::copy(sent, sent + 256, gif_last_);
        std::copy(used, used + 256, gif_used_);
        gif_sent_ = true;
        send(start, count);
    }

    // The frame in frame_ as the recording's frame `pts`, lasting `duration`.
    void send(int64_t pts, int64_t duration) {
        frame_->pts = pts;
        durations_[pts] = duration;
        int r = avcodec_send_frame(encoder_, frame_);
        if (r < 0) {
            error_ = "cannot encode a frame: " + av_text(r);
            return;
        }
        drain(false);
    }

    // The encoder's packets into the file.
    void drain(bool flush) {
        if (flush) {
            int r = avcodec_send_frame(encoder_, nullptr);
            if (r < 0 && r != AVERROR_EOF) {
                error_ = "cannot finish the encoding: " + av_text(r);
                return;
            }
        }
        for (;;) {
            int r = avcodec_receive_packet(encoder_, packet_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) {
                error_ = "cannot encode a frame: " + av_text(r);
                return;
            }
            auto d = durations_.find(packet_->pts);
            if (d != durations_.end()) {
                packet_->duration = d->second;
                durations_.erase(durations_.begin(), std::next(d));
            }
            av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            r = av_interleaved_write_frame(format_, packet_);
            if (r < 0) {
                error_ = "cannot write the recording: " + av_text(r);
                return;
            }
        }
    }

    std::string path_;
    OutputFile file_;
    Kind kind_ = Kind::gif;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    bool finished_ = false;
    std::string error_;
    GifPalette palette_;
    // What went to the GIF encoder: the first frame's palette, and the last
    // frame's palette and the slots it showed.
    bool gif_sent_ = false;
    uint32_t gif_first_[256] = {}, gif_last_[256] = {};
    bool gif_used_[256] = {};
    std::vector<uint8_t> indexes_;  // the frame being made, as palette indexes
    // GIF frames waiting for the palette to be complete.
    struct SpooledFrame {
        int64_t start, count;
        int x, y, w, h;                // the rectangle that changed
        std::vector<uint8_t> indexes;  // its indexes
    };
    static constexpr size_t MAX_SPOOL = 64u << 20;
    bool spooling_ = true;
    std::vector<SpooledFrame> spool_;
    std::vector<uint8_t> spool_canvas_;  // the last frame spooled
    size_t spooled_bytes_ = 0;
    std::map<int64_t, int64_t> durations_;  // frame pts -> how many frame times it lasts
    // The picture not yet written, frames held_start_ to held_end_.
    std::vector<uint8_t> held_, picture_;
    int64_t held_start_ = -1, held_end_ = -1;
};

}  // namespace

std::unique_ptr<View> open_recording(const std::string& path, std::string& error) {
    std::string extension = lower(std::filesystem::path(path).extension().string());
    Kind kind;
    if (extension == ".gif") kind = Kind::gif;
    else if (extension == ".apng") kind = Kind::apng;
    else if (extension == ".mp4") kind = Kind::mp4;
    else {
        error = "cannot record " + path + ": the recording must be a .gif, .apng or .mp4 file";
        return nullptr;
    }
    av_log_set_level(AV_LOG_ERROR);
    auto recording = std::make_unique<Recording>();
    if (!recording->open(path, kind, error)) return nullptr;
    return recording;
}
