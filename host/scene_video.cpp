// Scenes from FFmpeg: video files and V4L2 webcams.  A video is decoded a
// frame at a time as the scene's time reaches it, one frame ahead (the
// next frame's time ends the current one); a webcam is read on a thread of
// its own, which keeps its latest frame.  Built into the media module
// (host/media_module.h), which hands these to the program as MediaScenes.
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "host/media_module.h"
#include "sim/scene.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <dlfcn.h>
#include <libavdevice/version.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace sim {

namespace {

using Frame = std::shared_ptr<const std::vector<float>>;

std::string av_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// The library's own messages: the reasons are given as the scene's.
void quiet_library() {
    if (av_log_get_level() > AV_LOG_FATAL) av_log_set_level(AV_LOG_FATAL);
}

// A decoded picture of any pixel format to the scene's luminance.  Gray,
// RGB and RGBA samples are resampled as they are, as a picture file's; any
// other layout is first converted at its own size by swscale: YUV to gray
// (its luma, to full range), the rest to RGB.
class LuminanceConverter {
public:
    ~LuminanceConverter() { sws_freeContext(sws_); }

    bool convert(const uint8_t* const data[4], const int linesize[4], AVPixelFormat format, int width, int height,
                 bool full_range, std::vector<float>& frame, std::string& why) {
        why = scene_detail::size_problem(width, height);
        if (!why.empty()) return false;
        int channels = format == AV_PIX_FMT_GRAY8 ? 1 : format == AV_PIX_FMT_YA8 ? 2 : format == AV_PIX_FMT_RGB24 ? 3
                                                                                : format == AV_PIX_FMT_RGBA  ? 4 : 0;
        if (channels > 0) {
            scene_detail::resample(data[0], width, height, channels, linesize[0], frame);
            return true;
        }
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        if (d == nullptr) {
            why = "a frame has an unknown pixel format";
            return false;
        }
        bool rgb = (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
        AVPixelFormat to = rgb ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_GRAY8;
        sws_ = sws_getCachedContext(sws_, width, height, format, width, height, to, SWS_POINT, nullptr, nullptr,
                                    nullptr);
        if (sws_ == nullptr) {
            why = std::string("frames of the pixel format ") + d->name + " cannot be converted";
            return false;
        }
        if (!rgb && !(d->flags & AV_PIX_FMT_FLAG_RGB)) {
            const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws_, coefficients, full_range ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        }
        int row = (rgb ? 3 : 1) * width;
        buffer_.resize((size_t)row * (size_t)height);
        uint8_t* out[4] = {buffer_.data(), nullptr, nullptr, nullptr};
        int out_size[4] = {row, 0, 0, 0};
        if (sws_scale(sws_, data, linesize, 0, height, out, out_size) != height) {
            why = "a frame could not be converted";
            return false;
        }
        scene_detail::resample(buffer_.data(), width, height, rgb ? 3 : 1, row, frame);
        return true;
    }

    bool convert(const AVFrame* f, std::vector<float>& frame, std::string& why) {
        return convert(f->data, f->linesize, (AVPixelFormat)f->format, f->width, f->height,
                       f->color_range == AVCOL_RANGE_JPEG, frame, why);
    }

private:
    SwsContext* sws_ = nullptr;
    std::vector<uint8_t> buffer_;
};

// A video file.  Scene time runs through the video and round again: pass
// k of the video starts at scene time k * its length (known once the
// first pass has reached the end; till then the frames' own times).
class VideoSource : public SceneSource {
public:
    ~VideoSource() override {
        av_frame_free(&current_raw_);
        av_frame_free(&next_raw_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
    }

    bool open(const std::string& path, std::string& why) {
        quiet_library();
        AVDictionary* options = nullptr;
        // Local files only, in the containers of video, never a playlist or
        // a list of other files.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "format_whitelist", "mov,mp4,avi,matroska,webm,gif,apng,mpegts,mpeg,flv,ogg,asf", 0);
        std::string url = "file:" + path;
        int r = avformat_open_input(&format_, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (r < 0) return false;  // no file FFmpeg knows: the pictures' reason stands
        if ((r = avformat_find_stream_info(format_, nullptr)) < 0) {
            why = "its streams cannot be read (" + av_error(r) + ")";
            return false;
        }
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ == AVERROR_STREAM_NOT_FOUND) {
            why = "the file has no video stream";
            return false;
        }
        AVStream* st = stream_ >= 0 ? format_->streams[stream_] : nullptr;
        if (st == nullptr || codec == nullptr) {
            why = "there is no decoder for its video";
            return false;
        }
        if (st->codecpar->width > 0 || st->codecpar->height > 0) {
            why = scene_detail::size_problem(st->codecpar->width, st->codecpar->height);
            if (!why.empty()) return false;
        }
        time_base_ = st->time_base;
        origin_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        default_duration_ = rate.num > 0 && rate.den > 0 ? (picos)((double)PS_PER_S * rate.den / rate.num)
                                                         : PS_PER_S / 25;
        decoder_ = avcodec_alloc_context3(codec);
        packet_ = av_packet_alloc();
        current_raw_ = av_frame_alloc();
        next_raw_ = av_frame_alloc();
        if (!decoder_ || !packet_ || !current_raw_ || !next_raw_) {
            why = "out of memory";
            return false;
        }
        avcodec_parameters_to_context(decoder_, st->codecpar);
        decoder_->max_pixels = SCENE_MAX_PIXELS;
        // One thread, and a damaged packet an error rather than a frame
        // patched up from whatever memory the decoder's buffers held: the
        // same file must give the same frames, run after run.
        decoder_->thread_count = 1;
        decoder_->err_recognition |= AV_EF_EXPLODE;
        if ((r = avcodec_open2(decoder_, codec, nullptr)) < 0) {
            why = std::string("its video (") + codec->name + ") cannot be decoded: " + av_error(r);
            return false;
        }
        if (!reposition(0)) {
            why = error_.empty() ? "no frame of its video decodes" : error_;
            return false;
        }
        convert_current();
        if (!error_.empty()) {
            why = error_;
            return false;
        }
        return true;
    }

    bool moving() const { return have_next_ && !single_frame_; }

    Frame frame_at(picos t, picos& begin, picos& end) override {
        if (t < current_begin_) reposition(t);
        while (have_next_ && t >= next_begin_) {
            // Far past the end of this pass: straight to the pass of t.
            if (period_ > 0 && t - pass_base_ >= 2 * period_) {
                reposition(t);
                continue;
            }
            advance();
        }
        convert_current();
        begin = current_begin_;
        end = have_next_ ? next_begin_ : ~picos(0);
        return current_;
    }

    const std::string& error() const { return error_; }

private:
    picos to_picos(int64_t ticks) const {
        if (ticks <= 0) return 0;
        return (picos)av_rescale(ticks, (int64_t)time_base_.num * (int64_t)PS_PER_S, time_base_.den);
    }

    // The frame's time in its pass.
    picos time_of(const AVFrame* f) {
        int64_t pts = f->best_effort_timestamp;
        picos t = pts == AV_NOPTS_VALUE ? last_time_ + default_duration_ : to_picos(pts - origin_);
        last_time_ = t;
        return t;
    }

    picos duration_of(const AVFrame* f) const {
        picos d = f->pkt_duration > 0 ? to_picos(f->pkt_duration) : 0;
        return d > 0 ? d : default_duration_;
    }

    // The next frame of the stream; false at its end or a failure.
    bool decode(AVFrame* out) {
        for (;;) {
            int r = avcodec_receive_frame(decoder_, out);
            if (r == 0 && (out->decode_error_flags != 0 || (out->flags & AV_FRAME_FLAG_CORRUPT))) {
                av_frame_unref(out);  // concealed damage: not a frame to show
                continue;
            }
            if (r == 0) {
                std::string why = scene_detail::size_problem(out->width, out->height);
                if (!why.empty()) {
                    error_ = "a frame is refused: " + why;
                    return false;
                }
                return true;
            }
            if (r != AVERROR(EAGAIN)) return false;
            if (draining_) return false;
            r = av_read_frame(format_, packet_);
            if (r < 0) {
                draining_ = true;
                avcodec_send_packet(decoder_, nullptr);
                continue;
            }
            // A damaged packet is passed over: the frames before it stay.
            if (packet_->stream_index == stream_) avcodec_send_packet(decoder_, packet_);
            av_packet_unref(packet_);
        }
    }

    // Back to the start of the file, or as near before `in_pass` as a seek
    // goes.
    void seek(picos in_pass) {
        int64_t ticks = origin_ + av_rescale(in_pass, time_base_.den, (int64_t)time_base_.num * (int64_t)PS_PER_S);
        if (in_pass == 0 || av_seek_frame(format_, stream_, ticks, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(format_, stream_, origin_, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(decoder_);
        draining_ = false;
        last_time_ = 0;
    }

    // The frame of scene time t, decoded from a seek.
    bool reposition(picos t) {
        picos in_pass = period_ > 0 ? t % period_ : t;
        pass_base_ = t - in_pass;
        seek(in_pass);
        frames_in_pass_ = 0;
        current_.reset();
        if (!decode(current_raw_)) {
            have_next_ = false;
            return false;
        }
        ++frames_in_pass_;
        current_begin_ = std::min(pass_base_ + time_of(current_raw_), t);
        fetch_next();
        return true;
    }

    void advance() {
        std::swap(current_raw_, next_raw_);
        current_begin_ = next_begin_;
        current_.reset();
        fetch_next();
    }

    // Decodes the frame after the current one: the next of this pass, or
    // at the end the first of the next pass.
    void fetch_next() {
        if (decode(next_raw_)) {
            ++frames_in_pass_;
            next_begin_ = std::max(pass_base_ + time_of(next_raw_), current_begin_ + 1);
            have_next_ = true;
            return;
        }
        if (!error_.empty()) {
            have_next_ = false;
            return;
        }
        picos end = current_begin_ + duration_of(current_raw_);
        if (period_ == 0) {
            period_ = std::max(end - pass_base_, PS_PER_MS);
            single_frame_ = frames_in_pass_ == 1;
        }
        pass_base_ += period_;
        seek(0);
        frames_in_pass_ = 0;
        have_next_ = decode(next_raw_);
        if (have_next_) ++frames_in_pass_;
        next_begin_ = std::max(pass_base_, current_begin_ + 1);
    }

    void convert_current() {
        if (current_) return;
        auto frame = std::make_shared<std::vector<float>>();
        std::string why;
        if (!converter_.convert(current_raw_, *frame, why)) {
            if (error_.empty()) error_ = why;
            frame->assign(Scene::WIDTH * Scene::HEIGHT, 0.0f);
        }
        current_ = std::move(frame);
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* current_raw_ = nullptr;
    AVFrame* next_raw_ = nullptr;
    int stream_ = -1;
    AVRational time_base_{1, 1};
    int64_t origin_ = 0;
    picos default_duration_ = 0;
    bool draining_ = false;
    picos last_time_ = 0;

    picos pass_base_ = 0;   // scene time of the current pass's start
    picos period_ = 0;      // the video's length; 0 until known
    picos current_begin_ = ~picos(0);
    picos next_begin_ = 0;
    bool have_next_ = false;
    int frames_in_pass_ = 0;
    bool single_frame_ = false;
    Frame current_;  // converted when first asked for
    LuminanceConverter converter_;
    std::string error_;
};

}  // namespace

struct CameraFrameDecoder {
    CameraFrameDecoder() { quiet_library(); }
    ~CameraFrameDecoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&jpeg);
    }
    AVCodecContext* jpeg = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    LuminanceConverter converter;
};

namespace {

bool convert_camera_frame(CameraFrameDecoder& d, CameraPixels format, int width, int height, const uint8_t* data,
                          size_t size, std::vector<float>& luminance, std::string& error) {
    error = scene_detail::size_problem(width, height);
    if (!error.empty()) return false;
    if (format == CameraPixels::mjpeg) {
        if (d.jpeg == nullptr) {
            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
            d.jpeg = codec ? avcodec_alloc_context3(codec) : nullptr;
            d.packet = av_packet_alloc();
            d.frame = av_frame_alloc();
            if (!d.jpeg || !d.packet || !d.frame) {
                error = "no JPEG decoder";
                return false;
            }
            d.jpeg->max_pixels = SCENE_MAX_PIXELS;
            if (avcodec_open2(d.jpeg, codec, nullptr) < 0) {
                error = "the JPEG decoder does not open";
                return false;
            }
        }
        if (size == 0 || size > (size_t)INT32_MAX) {
            error = "the frame is empty";
            return false;
        }
        // The decoder reads a little past the data: a padded copy.
        std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(data, data + size, padded.begin());
        d.packet->data = padded.data();
        d.packet->size = (int)size;
        int r = avcodec_send_packet(d.jpeg, d.packet);
        if (r >= 0) r = avcodec_receive_frame(d.jpeg, d.frame);
        d.packet->data = nullptr;
        d.packet->size = 0;
        if (r < 0) {
            avcodec_flush_buffers(d.jpeg);
            error = "a JPEG frame does not decode (" + av_error(r) + ")";
            return false;
        }
        bool ok = d.converter.convert(d.frame, luminance, error);
        av_frame_unref(d.frame);
        return ok;
    }
    AVPixelFormat pixel_format = format == CameraPixels::yuyv422 ? AV_PIX_FMT_YUYV422
                                 : format == CameraPixels::gray8 ? AV_PIX_FMT_GRAY8
                                                                 : AV_PIX_FMT_RGB24;
    int need = av_image_get_buffer_size(pixel_format, width, height, 1);
    if (need < 0 || size < (size_t)need) {
        error = "the frame holds " + std::to_string(size) + " bytes, less than its " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels take";
        return false;
    }
    uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int linesize[4] = {0, 0, 0, 0};
    av_image_fill_arrays(planes, linesize, data, pixel_format, width, height, 1);
    // A webcam's YUYV is of the video range (16 to 235).
    return d.converter.convert(planes, linesize, pixel_format, width, height, false, luminance, error);
}

// FFmpeg's device library, loaded only when a camera is asked for: it
// brings in the libraries of every device FFmpeg knows (sound servers,
// X11, FireWire...), whose loading would otherwise slow every start of
// the program.
bool load_devices(std::string& why) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        std::string name = "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR);
        void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto register_all = library ? (void (*)())dlsym(library, "avdevice_register_all") : nullptr;
        if (register_all) register_all();
        else failure = "cannot load " + name + " (Debian: libavdevice59)";
    });
    why = failure;
    return failure.empty();
}

// A V4L2 webcam through libavdevice: a thread reads its frames and keeps
// the latest.
class CameraSource : public SceneSource {
public:
    ~CameraSource() override {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        av_packet_free(&packet_);
        avformat_close_input(&format_);
    }

    bool open(const std::string& device, std::string& why) {
        quiet_library();
        if (!load_devices(why)) return false;
        const AVInputFormat* v4l2 = av_find_input_format("video4linux2");
        if (v4l2 == nullptr) {
            why = "this FFmpeg has no video4linux2 input";
            return false;
        }
        format_ = avformat_alloc_context();
        packet_ = av_packet_alloc();
        if (!format_ || !packet_) {
            why = "out of memory";
            return false;
        }
        format_->interrupt_callback.callback = [](void* stop) { return ((std::atomic<bool>*)stop)->load() ? 1 : 0; };
        format_->interrupt_callback.opaque = &stop_;
        int r = avformat_open_input(&format_, device.c_str(), v4l2, nullptr);
        if (r < 0) {
            why = av_error(r);
            return false;
        }
        if (format_->nb_streams < 1) {
            why = "it gives no video";
            return false;
        }
        const AVCodecParameters* p = format_->streams[0]->codecpar;
        width_ = p->width;
        height_ = p->height;
        if (p->codec_id == AV_CODEC_ID_MJPEG) {
            pixels_ = CameraPixels::mjpeg;
        } else if (p->codec_id == AV_CODEC_ID_RAWVIDEO && p->format == AV_PIX_FMT_YUYV422) {
            pixels_ = CameraPixels::yuyv422;
        } else if (p->codec_id == AV_CODEC_ID_RAWVIDEO && p->format == AV_PIX_FMT_GRAY8) {
            pixels_ = CameraPixels::gray8;
        } else if (p->codec_id == AV_CODEC_ID_RAWVIDEO && p->format == AV_PIX_FMT_RGB24) {
            pixels_ = CameraPixels::rgb24;
        } else {
            const char* name = av_get_pix_fmt_name((AVPixelFormat)p->format);
            why = std::string("it gives frames as ") + (name ? name : avcodec_get_name(p->codec_id)) +
                  ", which are not read (YUYV, MJPEG, gray and RGB are)";
            return false;
        }
        // The first frame before the run, so that a camera that gives none
        // is known at once.
        if (!read_frame(why)) return false;
        reader_ = std::thread([this] {
            std::string ignored;
            while (!stop_) {
                if (!read_frame(ignored) && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        return true;
    }

    Frame frame_at(picos t, picos& begin, picos& end) override {
        begin = t;
        end = t + 5 * PS_PER_MS;  // asked again after 5 ms of virtual time
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }

private:
    bool read_frame(std::string& why) {
        int r = av_read_frame(format_, packet_);
        if (r < 0) {
            why = "no frame came (" + av_error(r) + ")";
            return false;
        }
        auto frame = std::make_shared<std::vector<float>>();
        bool ok = convert_camera_frame(decoder_, pixels_, width_, height_, packet_->data, (size_t)packet_->size, *frame, why);
        av_packet_unref(packet_);
        if (!ok) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = std::move(frame);
        return true;
    }

    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    CameraPixels pixels_ = CameraPixels::yuyv422;
    int width_ = 0, height_ = 0;
    CameraFrameDecoder decoder_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    Frame latest_;
};

bool open_video(const std::string& path, double start_seconds, std::shared_ptr<SceneSource>& source,
                std::string& error, bool* moving) {
    auto video = std::make_shared<VideoSource>();
    error.clear();
    if (!video->open(path, error)) return false;
    if (moving) *moving = video->moving();
    // The frame of the start, decoded now: a seek that fails shows here.
    picos begin = 0, end = 0;
    video->frame_at((picos)std::llround(std::max(0.0, start_seconds) * (double)PS_PER_S), begin, end);
    if (!video->error().empty()) {
        error = video->error();
        return false;
    }
    source = std::move(video);
    return true;
}

bool open_camera(const std::string& device, std::shared_ptr<SceneSource>& source, std::string& error) {
    auto camera = std::make_shared<CameraSource>();
    if (!camera->open(device, error)) return false;
    source = std::move(camera);
    return true;
}

const MediaScenes scenes = {
    open_video,
    open_camera,
    [] { return new CameraFrameDecoder; },
    [](CameraFrameDecoder* decoder) { delete decoder; },
    convert_camera_frame,
};

}  // namespace

}  // namespace sim

extern "C" __attribute__((visibility("default"))) const sim::MediaScenes* lumi_media_scenes() { return &sim::scenes; }
