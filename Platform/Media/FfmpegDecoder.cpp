#include "Platform/Media/FfmpegDecoder.hpp"

#include "Platform/Errors/Error.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <stop_token>

namespace nadrel::media {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

/// The demuxers of the audio files a server stores or transcodes to: FLAC,
/// MP3, Ogg (Opus, Vorbis, FLAC), WAV, AIFF, CAF, MP4/M4A (ALAC, AAC),
/// Matroska/WebM, raw ADTS AAC, ASF (WMA), Monkey's Audio, WavPack, TAK,
/// Musepack, AC-3 and E-AC-3, and DSF and DFF ("iff"). A name matches any of
/// a demuxer's names ("mov" is "mov,mp4,m4a,3gp,3g2,mj2"). Left out are
/// above all the demuxers that describe media held elsewhere (SDP, RTSP,
/// HLS, DASH, concat lists, image sequences): they would fetch it with
/// FFmpeg's own clients or bind sockets at addresses the bytes choose.
constexpr const char* kAudioFormatWhitelist =
    "flac,mp3,ogg,wav,aiff,caf,mov,matroska,aac,asf,ape,wv,tak,mpc,mpc8,ac3,eac3,dsf,iff";

/// The options of one open, which keep it to the bytes it was given: the
/// demuxers above only, and the protocols in `protocols` for anything FFmpeg
/// opens itself (the SDP demuxer opens rtp:// without going through
/// io_open). Probing still ranks every demuxer, so a body that reads best as
/// another format is refused rather than read as a weaker match. Whatever
/// the open leaves in them is freed with them.
class ConfinedOpenOptions {
public:
    /// Throws FfmpegError (openFailed) when the options cannot be made.
    explicit ConfinedOpenOptions(const char* protocols) {
        if (av_dict_set(&options_, "protocol_whitelist", protocols, 0) < 0 ||
            av_dict_set(&options_, "format_whitelist", kAudioFormatWhitelist, 0) < 0) {
            av_dict_free(&options_);
            throw FfmpegError(FfmpegError::Case::openFailed, AVERROR(ENOMEM));
        }
    }
    ~ConfinedOpenOptions() { av_dict_free(&options_); }
    ConfinedOpenOptions(const ConfinedOpenOptions&) = delete;
    ConfinedOpenOptions& operator=(const ConfinedOpenOptions&) = delete;

    AVDictionary** get() noexcept { return &options_; }

private:
    AVDictionary* options_ = nullptr;
};

/// FFmpeg would print every damaged frame to standard error; its failures
/// reach callers as typed errors instead.
void quietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FormatDeleter {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct SwrDeleter {
    void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};
/// A channel layout that owns its channel map (a custom order allocates one).
class ChannelLayout {
public:
    ChannelLayout() = default;
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
    ChannelLayout(const ChannelLayout&) = delete;
    ChannelLayout& operator=(const ChannelLayout&) = delete;

    /// Throws FfmpegError (conversionFailed) when the copy could not be made.
    void assign(const AVChannelLayout& other) {
        av_channel_layout_uninit(&layout_);
        const int status = av_channel_layout_copy(&layout_, &other);
        if (status < 0) throw FfmpegError(FfmpegError::Case::conversionFailed, status);
    }
    void assignDefault(int channels) {
        av_channel_layout_uninit(&layout_);
        av_channel_layout_default(&layout_, channels);
    }
    const AVChannelLayout& get() const noexcept { return layout_; }

private:
    AVChannelLayout layout_{};
};

struct IoDeleter {
    void operator()(AVIOContext* context) const noexcept {
        if (context == nullptr) return;
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};

}  // namespace

/// The FFmpeg objects of one decoder and the custom I/O's position. The
/// reader's exception is kept here while it crosses FFmpeg's C frames.
struct FfmpegDecoder::State {
    std::shared_ptr<FfmpegByteReader> reader;
    std::int64_t position = 0;
    std::exception_ptr readerError;
    std::stop_source stop;
    std::atomic<bool> interrupted{false};

    std::unique_ptr<AVIOContext, IoDeleter> io;
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<SwrContext, SwrDeleter> swr;
    ChannelLayout swrInput;  // what the converter takes
    AVSampleFormat swrInputFormat = AV_SAMPLE_FMT_NONE;
    ChannelLayout output;  // what is delivered, fixed at open
    int rate = 0;          // Hz, fixed at open
    /// Lossless decoding: a damaged frame is an error, never concealed.
    bool strict = true;
    std::int64_t refusedBytes = 0;  // refused by a lossy decoder since its last frame
    int lastPacketSize = 0;
    bool lastPacketRefused = false;
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
    int streamIndex = -1;
    std::int64_t startTime = 0;  // stream time base
    bool draining = false;

    static int readPacket(void* opaque, std::uint8_t* buffer, int size) {
        auto* state = static_cast<State*>(opaque);
        try {
            const auto total = state->reader->size();
            if (total >= 0 && state->position >= total) return AVERROR_EOF;
            std::size_t wanted = static_cast<std::size_t>(size);
            if (total >= 0) wanted = static_cast<std::size_t>(std::min<std::int64_t>(size, total - state->position));
            const auto got = state->reader->readAt(
                state->position, std::span<std::byte>(reinterpret_cast<std::byte*>(buffer), wanted),
                state->stop.get_token());
            if (got == 0) return AVERROR_EOF;
            state->position += static_cast<std::int64_t>(got);
            return static_cast<int>(got);
        } catch (...) {
            state->readerError = std::current_exception();
            return AVERROR(EIO);
        }
    }

    static std::int64_t seekStream(void* opaque, std::int64_t offset, int whence) {
        auto* state = static_cast<State*>(opaque);
        const auto total = state->reader->size();
        // Bytes that arrive once: only "where am I" has an answer.
        if (!state->reader->seekable()) {
            const auto mode = whence & ~AVSEEK_FORCE;
            if ((mode == SEEK_SET && offset == state->position) || (mode == SEEK_CUR && offset == 0))
                return state->position;
            return AVERROR(ENOSYS);
        }
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return total >= 0 ? total : AVERROR(ENOSYS);
            case SEEK_SET: break;
            case SEEK_CUR: offset += state->position; break;
            case SEEK_END:
                if (total < 0) return AVERROR(ENOSYS);
                offset += total;
                break;
            default: return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        state->position = offset;
        return offset;
    }

    /// A demuxer that names further resources (a playlist, a reference
    /// movie) would have FFmpeg open them with its own clients; the custom
    /// I/O's bytes are all there is.
    static int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
        return AVERROR(EPERM);
    }

    static int interruptCallback(void* opaque) {
        return static_cast<State*>(opaque)->interrupted.load(std::memory_order_acquire) ? 1 : 0;
    }

    /// Makes every stream the demuxer finds bounded: how much it may read to
    /// learn their parameters.
    static AVFormatContext* allocateFormat(State& state) {
        AVFormatContext* format = avformat_alloc_context();
        if (format == nullptr) throw FfmpegError(FfmpegError::Case::openFailed, AVERROR(ENOMEM));
        format->interrupt_callback = {&State::interruptCallback, &state};
        format->probesize = FfmpegDecoder::kProbeBytes;
        format->max_analyze_duration = FfmpegDecoder::kProbeMicroseconds;
        return format;
    }

    /// Checks `frame` against the delivered rate and makes the converter take
    /// its layout and sample format, building a new one when they changed.
    /// Throws FfmpegError.
    void fitConverter(const AVFrame& decoded) {
        if (decoded.sample_rate != rate) throw FfmpegError::sampleRateChanged(rate, decoded.sample_rate);
        const int channels = decoded.ch_layout.nb_channels;
        if (channels > FfmpegDecoder::kMaxChannels)
            throw FfmpegError::tooManyChannels(channels, FfmpegDecoder::kMaxChannels);
        const auto sampleFormat = static_cast<AVSampleFormat>(decoded.format);
        if (channels <= 0 || av_channel_layout_check(&decoded.ch_layout) == 0 || sampleFormat <= AV_SAMPLE_FMT_NONE ||
            sampleFormat >= AV_SAMPLE_FMT_NB || decoded.extended_data == nullptr)
            throw FfmpegError(FfmpegError::Case::decodeFailed, AVERROR_INVALIDDATA);
        // The converter reads one plane per channel (planar) or one in all.
        const int planes = av_sample_fmt_is_planar(sampleFormat) != 0 ? channels : 1;
        for (int plane = 0; plane < planes; ++plane)
            if (decoded.extended_data[plane] == nullptr)
                throw FfmpegError(FfmpegError::Case::decodeFailed, AVERROR_INVALIDDATA);
        if (swr && sampleFormat == swrInputFormat &&
            av_channel_layout_compare(&swrInput.get(), &decoded.ch_layout) == 0)
            return;

        swr.reset();
        const int outputChannels = output.get().nb_channels;
        // The opened count: the frame's own layout on both sides, so only the
        // sample format changes; another count is mixed to the opened layout.
        const AVChannelLayout& outputLayout = channels == outputChannels ? decoded.ch_layout : output.get();
        SwrContext* converter = nullptr;
        // FFmpeg 5 declares the layouts mutable but only reads them (later versions say const).
        int status =
            swr_alloc_set_opts2(&converter, const_cast<AVChannelLayout*>(&outputLayout), AV_SAMPLE_FMT_FLT, rate,
                                const_cast<AVChannelLayout*>(&decoded.ch_layout), sampleFormat, rate, 0, nullptr);
        if (status < 0 || converter == nullptr) throw FfmpegError(FfmpegError::Case::conversionFailed, status);
        swr.reset(converter);
        if (channels != outputChannels && channels <= 2 && outputChannels <= 2) {
            // A mono passage sounds as a mono file does, the same in both
            // ears (the standard mix would lower it by 3 dB); stereo in a
            // mono stream is averaged. Weights are [output][input].
            static constexpr double kMonoToStereo[] = {1.0, 1.0};
            static constexpr double kStereoToMono[] = {0.5, 0.5};
            status = channels == 1 ? swr_set_matrix(converter, kMonoToStereo, 1)
                                   : swr_set_matrix(converter, kStereoToMono, 2);
            if (status < 0) throw FfmpegError(FfmpegError::Case::conversionFailed, status);
        }
        status = swr_init(converter);
        if (status < 0) throw FfmpegError(FfmpegError::Case::conversionFailed, status);
        swrInput.assign(decoded.ch_layout);
        swrInputFormat = sampleFormat;
    }

    /// A lossy decoder refused the last packet with `status`: true when it
    /// is skipped (the seam of two joined files), false when it is an error.
    bool skipsRefusal(int status) {
        if (strict || status != AVERROR_INVALIDDATA || lastPacketRefused) return false;
        lastPacketRefused = true;  // a decoder refusing twice without a new packet is stuck
        refusedBytes += std::max(lastPacketSize, 1);
        return refusedBytes <= FfmpegDecoder::kMaxRefusedBytes;
    }

    /// Throws the reader's error or the cancellation if one caused `code`,
    /// else an FfmpegError of `errorCase`.
    [[noreturn]] void fail(FfmpegError::Case errorCase, int code) {
        if (readerError) {
            auto error = readerError;
            readerError = nullptr;
            std::rethrow_exception(error);
        }
        if (interrupted.load(std::memory_order_acquire)) throw CancellationError();
        throw FfmpegError(errorCase, code);
    }
};

FfmpegDecoder::FfmpegDecoder(std::unique_ptr<State> state) : state_(std::move(state)) { quietLibraryLog(); }
FfmpegDecoder::~FfmpegDecoder() = default;

void FfmpegDecoder::interrupt() noexcept {
    state_->interrupted.store(true, std::memory_order_release);
    state_->stop.request_stop();
}

bool FfmpegDecoder::isInterrupted() const noexcept { return state_->interrupted.load(std::memory_order_acquire); }

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::openFile(const std::filesystem::path& path) {
    quietLibraryLog();
    auto state = std::make_unique<State>();
    // Only local files: a crafted name must not reach a network protocol.
    ConfinedOpenOptions options("file");
    AVFormatContext* raw = State::allocateFormat(*state);
    // "file:" keeps a name with a colon ("a:b.flac") from reading as a protocol.
    const std::string url = "file:" + path.string();
    const int status = avformat_open_input(&raw, url.c_str(), nullptr, options.get());
    if (status < 0) throw FfmpegError(FfmpegError::Case::openFailed, status);
    state->format.reset(raw);
    std::unique_ptr<FfmpegDecoder> decoder(new FfmpegDecoder(std::move(state)));
    decoder->openStream();
    return decoder;
}

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::openReader(std::shared_ptr<FfmpegByteReader> reader) {
    quietLibraryLog();
    auto state = std::make_unique<State>();
    state->reader = std::move(reader);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) throw FfmpegError(FfmpegError::Case::openFailed, AVERROR(ENOMEM));
    AVIOContext* io = avio_alloc_context(buffer, kIoBufferSize, 0, state.get(), &State::readPacket, nullptr,
                                         &State::seekStream);
    if (io == nullptr) {
        av_free(buffer);
        throw FfmpegError(FfmpegError::Case::openFailed, AVERROR(ENOMEM));
    }
    if (!state->reader->seekable()) io->seekable = 0;
    state->io.reset(io);
    // No protocol at all: the custom I/O is the only way in.
    ConfinedOpenOptions options("");
    AVFormatContext* raw = State::allocateFormat(*state);
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = &State::refuseNestedOpen;
    const int status = avformat_open_input(&raw, nullptr, nullptr, options.get());
    if (status < 0) state->fail(FfmpegError::Case::openFailed, status);  // raw is freed on failure
    state->format.reset(raw);
    std::unique_ptr<FfmpegDecoder> decoder(new FfmpegDecoder(std::move(state)));
    decoder->openStream();
    return decoder;
}

void FfmpegDecoder::openStream() {
    auto& s = *state_;
    AVFormatContext* format = s.format.get();
    // The header is read: refuse a count no output takes before probing
    // decodes anything (a 106-byte WAV may declare 181 channels).
    for (unsigned index = 0; index < format->nb_streams; ++index) {
        const AVCodecParameters* declared = format->streams[index]->codecpar;
        if (declared->codec_type == AVMEDIA_TYPE_AUDIO && declared->ch_layout.nb_channels > kMaxChannels)
            throw FfmpegError::tooManyChannels(declared->ch_layout.nb_channels, kMaxChannels);
    }
    int status = avformat_find_stream_info(format, nullptr);
    if (status < 0) s.fail(FfmpegError::Case::openFailed, status);
    const AVCodec* codec = nullptr;
    status = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (status == AVERROR_DECODER_NOT_FOUND) throw FfmpegError(FfmpegError::Case::decoderUnavailable, status);
    if (status < 0) throw FfmpegError(FfmpegError::Case::noAudioStream, status);
    s.streamIndex = status;
    AVStream* stream = format->streams[s.streamIndex];
    for (unsigned index = 0; index < format->nb_streams; ++index)
        if (static_cast<int>(index) != s.streamIndex) format->streams[index]->discard = AVDISCARD_ALL;
    s.startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

    s.codec.reset(avcodec_alloc_context3(codec));
    if (!s.codec) throw FfmpegError(FfmpegError::Case::decoderUnavailable, AVERROR(ENOMEM));
    status = avcodec_parameters_to_context(s.codec.get(), stream->codecpar);
    if (status < 0) throw FfmpegError(FfmpegError::Case::decoderUnavailable, status);
    if (s.codec->ch_layout.nb_channels > kMaxChannels)
        throw FfmpegError::tooManyChannels(s.codec->ch_layout.nb_channels, kMaxChannels);
    const AVCodecParameters* parameters = stream->codecpar;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
                          (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
    // A damaged lossless frame is an error, not something to conceal:
    // checksums are checked and a failed one stops decoding. Lossy decoders
    // conceal as they are built to.
    s.strict = lossless;
    if (lossless) s.codec->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
    s.codec->pkt_timebase = stream->time_base;
    status = avcodec_open2(s.codec.get(), codec, nullptr);
    if (status < 0) throw FfmpegError(FfmpegError::Case::decoderUnavailable, status);

    info_.codecName = avcodec_get_name(parameters->codec_id);
    info_.containerName = format->iformat != nullptr && format->iformat->name != nullptr ? format->iformat->name : "";
    info_.sampleRate = s.codec->sample_rate;
    info_.channels = s.codec->ch_layout.nb_channels;
    info_.hasChannelLayout = s.codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ||
                             s.codec->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM ||
                             s.codec->ch_layout.order == AV_CHANNEL_ORDER_AMBISONIC;
    if (lossless) {
        std::int64_t bits = s.codec->bits_per_raw_sample;
        if (bits <= 0) bits = parameters->bits_per_raw_sample;
        if (bits <= 0) bits = av_get_bits_per_sample(parameters->codec_id);
        if (bits <= 0) bits = parameters->bits_per_coded_sample;
        info_.bitsPerSample = std::max<std::int64_t>(bits, 0);
    }
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info_.durationSeconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        info_.durationSeconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);

    const AVSampleFormat packed = av_get_packed_sample_fmt(s.codec->sample_fmt);
    info_.floatSamples = lossless && (packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL);
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && info_.sampleRate > 0)
        info_.frameCount = av_rescale_q(stream->duration, stream->time_base, AVRational{1, s.codec->sample_rate});
    if (info_.sampleRate <= 0 || info_.channels <= 0) return;  // callers refuse such streams
    s.rate = s.codec->sample_rate;
    if (s.codec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        s.output.assign(s.codec->ch_layout);
    else
        s.output.assignDefault(static_cast<int>(info_.channels));
}

void FfmpegDecoder::seekToFrame(std::int64_t frame) {
    auto& s = *state_;
    frame = std::max<std::int64_t>(frame, 0);
    AVStream* stream = s.format->streams[s.streamIndex];
    const AVRational perSample{1, static_cast<int>(info_.sampleRate)};
    const std::int64_t timestamp = av_rescale_q(frame, perSample, stream->time_base) + s.startTime;
    int status = av_seek_frame(s.format.get(), s.streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
    if (status < 0 && frame == 0) status = avformat_seek_file(s.format.get(), s.streamIndex, INT64_MIN, s.startTime, s.startTime, 0);
    if (status < 0 && info_.durationSeconds &&
        static_cast<double>(frame) >= std::floor(*info_.durationSeconds * info_.sampleRate)) {
        // Some demuxers refuse a target past the last frame: that is the end.
        pending_.clear();
        pendingOffset_ = 0;
        endOfStream_ = true;
        return;
    }
    if (status < 0) s.fail(FfmpegError::Case::seekFailed, status);
    avcodec_flush_buffers(s.codec.get());
    if (s.swr) swr_init(s.swr.get());
    s.draining = false;
    s.refusedBytes = 0;
    s.lastPacketRefused = false;
    pending_.clear();
    pendingOffset_ = 0;
    endOfStream_ = false;
    discardUntil_ = frame;
    nextFrame_ = -1;  // unknown until the first decoded frame says where it lies
}

bool FfmpegDecoder::decodeMore() {
    auto& s = *state_;
    AVFrame* frame = s.frame.get();
    for (;;) {
        if (s.interrupted.load(std::memory_order_acquire)) throw CancellationError();
        int status = avcodec_receive_frame(s.codec.get(), frame);
        if (status == 0) {
            s.refusedBytes = 0;
            const int count = frame->nb_samples;
            std::int64_t first = nextFrame_ >= 0 ? nextFrame_ : discardUntil_;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                AVStream* stream = s.format->streams[s.streamIndex];
                first = av_rescale_q(frame->best_effort_timestamp - s.startTime, stream->time_base,
                                     AVRational{1, static_cast<int>(info_.sampleRate)});
            }
            if (count <= 0) {
                av_frame_unref(frame);
                continue;  // no samples is not the end
            }
            const std::int64_t skip = std::clamp<std::int64_t>(discardUntil_ - first, 0, count);
            nextFrame_ = first + count;
            if (skip == count) {
                av_frame_unref(frame);
                continue;
            }
            try {
                s.fitConverter(*frame);
            } catch (...) {
                av_frame_unref(frame);
                throw;
            }
            const auto channels = static_cast<std::size_t>(info_.channels);
            const std::size_t base = pending_.size();
            pending_.resize(base + static_cast<std::size_t>(count) * channels);
            std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(pending_.data() + base)};
            const int converted = swr_convert(s.swr.get(), out, count, const_cast<const std::uint8_t**>(frame->extended_data),
                                              count);
            av_frame_unref(frame);
            if (converted < 0) throw FfmpegError(FfmpegError::Case::conversionFailed, converted);
            pending_.resize(base + static_cast<std::size_t>(converted) * channels);
            if (skip > 0) {
                const auto drop = std::min<std::size_t>(static_cast<std::size_t>(skip) * channels, pending_.size() - base);
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(base),
                               pending_.begin() + static_cast<std::ptrdiff_t>(base + drop));
            }
            if (pending_.size() > base) return true;
            continue;
        }
        if (status == AVERROR_EOF) return false;
        if (status != AVERROR(EAGAIN)) {
            if (s.skipsRefusal(status)) continue;
            s.fail(FfmpegError::Case::decodeFailed, status);
        }
        if (s.draining) return false;

        status = av_read_frame(s.format.get(), s.packet.get());
        // A read that failed (a dropped connection) can surface as the end of
        // the file; the I/O context's error tells the two apart.
        if (status == AVERROR_EOF && (s.readerError || (s.format->pb != nullptr && s.format->pb->error < 0)))
            s.fail(FfmpegError::Case::readFailed, s.format->pb != nullptr ? s.format->pb->error : status);
        if (status == AVERROR_EOF) {
            s.draining = true;
            status = avcodec_send_packet(s.codec.get(), nullptr);
            if (status < 0 && status != AVERROR_EOF) s.fail(FfmpegError::Case::decodeFailed, status);
            continue;
        }
        if (status < 0) s.fail(FfmpegError::Case::readFailed, status);
        if (s.packet->stream_index != s.streamIndex) {
            av_packet_unref(s.packet.get());
            continue;
        }
        s.lastPacketSize = s.packet->size;
        s.lastPacketRefused = false;
        status = avcodec_send_packet(s.codec.get(), s.packet.get());
        av_packet_unref(s.packet.get());
        if (status < 0 && status != AVERROR(EAGAIN) && !s.skipsRefusal(status))
            s.fail(FfmpegError::Case::decodeFailed, status);
    }
}

std::size_t FfmpegDecoder::read(std::vector<float>& out, std::size_t maxFrames) {
    if (maxFrames == 0 || info_.channels <= 0 || state_->rate <= 0) return 0;
    const auto channels = static_cast<std::size_t>(info_.channels);
    std::size_t delivered = 0;
    while (delivered < maxFrames) {
        if (pendingOffset_ >= pending_.size()) {
            pending_.clear();
            pendingOffset_ = 0;
            if (endOfStream_) break;
            if (!decodeMore()) {
                endOfStream_ = true;
                break;
            }
        }
        const std::size_t available = (pending_.size() - pendingOffset_) / channels;
        const std::size_t take = std::min(available, maxFrames - delivered);
        out.insert(out.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_),
                   pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_ + take * channels));
        pendingOffset_ += take * channels;
        delivered += take;
    }
    return delivered;
}

}  // namespace nadrel::media
