#include "Platform/Media/MediaPlayer.hpp"

#include "Platform/Errors/Error.hpp"
#include "Platform/Media/FileByteSource.hpp"
#include "Platform/Media/GstHandles.hpp"
#include "Platform/Media/GstRuntime.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace nadrel::media {

namespace {

// playbin's GstPlayFlags: audio, and volume applied in software.
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;
// A need-data request without a length asks for the source's block size.
constexpr std::size_t kDefaultReadBytes = 64 * 1024;

gst::ElementPtr makeElement(const char* factory) {
    gst::ElementPtr element = gst::adopt(gst_element_factory_make(factory, nullptr));
    if (!element) throw std::runtime_error(std::string("GStreamer element missing: ") + factory);
    return element;
}

MediaPlayerError::Case classify(const GError* error) {
    if (error == nullptr) return MediaPlayerError::Case::playbackFailed;
    if (error->domain == GST_STREAM_ERROR) {
        switch (error->code) {
        case GST_STREAM_ERROR_CODEC_NOT_FOUND:
        case GST_STREAM_ERROR_TYPE_NOT_FOUND:
        case GST_STREAM_ERROR_WRONG_TYPE:
        case GST_STREAM_ERROR_FORMAT: return MediaPlayerError::Case::unsupportedFormat;
        case GST_STREAM_ERROR_DECODE:
        case GST_STREAM_ERROR_DEMUX: return MediaPlayerError::Case::decodeFailed;
        default: return MediaPlayerError::Case::playbackFailed;
        }
    }
    if (error->domain == GST_RESOURCE_ERROR) return MediaPlayerError::Case::sourceFailed;
    if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN)
        return MediaPlayerError::Case::unsupportedFormat;
    return MediaPlayerError::Case::playbackFailed;
}

/// The byte source of one item and what its appsrc callbacks share.
struct SourceFeed {
    std::shared_ptr<MediaByteSource> source;
    Mutex mutex;
    std::int64_t offset GUARDED_BY(mutex) = 0;
    std::exception_ptr readError GUARDED_BY(mutex);
};

}  // namespace

struct MediaPlayer::Pipeline {
    MediaPlayerOptions options;
    EventHandler onEvent;
    gst::ElementPtr playbin;

    Mutex mutex;
    std::uint64_t generation GUARDED_BY(mutex) = 0;
    std::shared_ptr<SourceFeed> feed GUARDED_BY(mutex);
    bool loaded GUARDED_BY(mutex) = false;
    bool tearingDown GUARDED_BY(mutex) = false;
    bool prerolled GUARDED_BY(mutex) = false;
    /// The item reported its failure; a pipeline that failed has nothing
    /// more to say about it (a redirect's target prerolling, say).
    bool failed GUARDED_BY(mutex) = false;
    bool seekInFlight GUARDED_BY(mutex) = false;
    bool wantPlaying GUARDED_BY(mutex) = false;
    /// The item's own source was set up. Any source made after it is one a
    /// redirect asked for, and gets no bytes.
    bool sourceAttached GUARDED_BY(mutex) = false;

    void emit(const MediaPlayerEvent& event) {
        if (onEvent) onEvent(event);
    }

    // Runs on the thread that posts the message, so the generation read here
    // is the one of the item that produced it: a load stops the old item's
    // threads before it moves the generation on.
    static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
        auto& self = *static_cast<Pipeline*>(data);
        self.handle(message);
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    /// Whether events of the current item are still reported. Under `mutex`.
    bool reporting() const REQUIRES(mutex) { return loaded && !tearingDown && !failed; }

    void handle(GstMessage* message) {
        MediaPlayerEvent event;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ASYNC_DONE: {
            MutexLock lock(mutex);
            if (!reporting()) return;
            event.generation = generation;
            if (!prerolled) {
                prerolled = true;
                event.kind = MediaPlayerEvent::Kind::ready;
            } else if (seekInFlight) {
                seekInFlight = false;
                event.kind = MediaPlayerEvent::Kind::seekCompleted;
                event.finished = true;
            } else {
                return;
            }
            break;
        }
        case GST_MESSAGE_EOS: {
            MutexLock lock(mutex);
            if (!reporting()) return;
            event.generation = generation;
            event.kind = MediaPlayerEvent::Kind::ended;
            break;
        }
        case GST_MESSAGE_ERROR: {
            GError* raw = nullptr;
            gchar* rawDebug = nullptr;
            gst_message_parse_error(message, &raw, &rawDebug);
            gst::ErrorPtr error(raw);
            gst::CharPtr debug(rawDebug);
            std::string detail = error ? error->message : "unknown error";
            if (debug) detail += std::string(" (") + debug.get() + ")";
            std::exception_ptr sourceError;
            MutexLock lock(mutex);
            if (!reporting()) return;
            if (feed) {
                MutexLock feedLock(feed->mutex);
                sourceError = feed->readError;
            }
            const auto errorCase = sourceError ? MediaPlayerError::Case::sourceFailed : classify(error.get());
            failed = true;
            event.generation = generation;
            event.kind = MediaPlayerEvent::Kind::failed;
            event.error = std::make_shared<const MediaPlayerError>(errorCase, std::move(detail), sourceError);
            break;
        }
        case GST_MESSAGE_ELEMENT: {
            // A demuxer that finds a reference to media held elsewhere (a
            // QuickTime reference movie) says so here, and playbin then
            // replaces the item's source with one for that address. The
            // item is over: what it names is never played in its place.
            if (!gst_message_has_name(message, "redirect")) return;
            MutexLock lock(mutex);
            if (!reporting()) return;
            failed = true;
            event.generation = generation;
            event.kind = MediaPlayerEvent::Kind::failed;
            event.error = std::make_shared<const MediaPlayerError>(MediaPlayerError::Case::unsupportedFormat,
                                                                   "the media refers to media held elsewhere");
            break;
        }
        default: return;
        }
        emit(event);
    }

    static void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
        auto& self = *static_cast<Pipeline*>(data);
        if (!GST_IS_APP_SRC(source)) return;
        std::shared_ptr<SourceFeed> feed;
        {
            MutexLock lock(self.mutex);
            if (!self.sourceAttached) feed = self.feed;
            self.sourceAttached = true;
        }
        auto* appsrc = GST_APP_SRC(source);
        if (!feed) {
            // Bytes of the item named this source; it reads nothing.
            gst_app_src_end_of_stream(appsrc);
            return;
        }
        gst_app_src_set_stream_type(appsrc, feed->source->seekable() ? GST_APP_STREAM_TYPE_RANDOM_ACCESS
                                                                    : GST_APP_STREAM_TYPE_STREAM);
        gst_app_src_set_size(appsrc, feed->source->seekable() ? feed->source->size() : -1);
        g_object_set(appsrc, "format", GST_FORMAT_BYTES, nullptr);
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = &Pipeline::onNeedData;
        callbacks.seek_data = &Pipeline::onSeekData;
        gst_app_src_set_callbacks(appsrc, &callbacks, new std::shared_ptr<SourceFeed>(feed),
                                  [](gpointer held) { delete static_cast<std::shared_ptr<SourceFeed>*>(held); });
    }

    static gboolean onSeekData(GstAppSrc*, guint64 offset, gpointer data) {
        auto& feed = **static_cast<std::shared_ptr<SourceFeed>*>(data);
        MutexLock lock(feed.mutex);
        feed.offset = static_cast<std::int64_t>(offset);
        return TRUE;
    }

    static void onNeedData(GstAppSrc* appsrc, guint length, gpointer data) {
        auto& feed = **static_cast<std::shared_ptr<SourceFeed>*>(data);
        std::int64_t offset = 0;
        {
            MutexLock lock(feed.mutex);
            offset = feed.offset;
        }
        const std::size_t want = length > 0 ? length : kDefaultReadBytes;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, want, nullptr);
        if (buffer == nullptr) return;
        std::size_t got = 0;
        try {
            gst::BufferMap map(buffer, GST_MAP_WRITE);
            if (!map.mapped()) throw std::runtime_error("buffer could not be mapped");
            got = feed.source->read(offset, std::span<std::byte>(reinterpret_cast<std::byte*>(map.data()), want));
        } catch (const CancellationError&) {
            gst_buffer_unref(buffer);
            return;
        } catch (const std::exception& failure) {
            gst_buffer_unref(buffer);
            {
                MutexLock lock(feed.mutex);
                feed.readError = std::current_exception();
            }
            GST_ELEMENT_ERROR(appsrc, RESOURCE, READ, ("The byte source failed."), ("%s", failure.what()));
            return;
        }
        if (got == 0) {
            gst_buffer_unref(buffer);
            gst_app_src_end_of_stream(appsrc);
            return;
        }
        gst_buffer_set_size(buffer, static_cast<gssize>(got));
        // A buffer that arrives while a seek flushes is dropped, and appsrc's
        // own offset stays where it was; ours must too, or a later read at
        // that offset would hand over the bytes after it.
        if (gst_app_src_push_buffer(appsrc, buffer) != GST_FLOW_OK) return;
        MutexLock lock(feed.mutex);
        if (feed.offset == offset) feed.offset = offset + static_cast<std::int64_t>(got);
    }

    static GstFlowReturn onCapturedSample(GstAppSink* sink, gpointer data) {
        auto& self = *static_cast<Pipeline*>(data);
        gst::SamplePtr sample(gst_app_sink_pull_sample(sink));
        if (!sample) return GST_FLOW_EOS;
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        const GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
        int rate = 0;
        int channels = 0;
        if (buffer == nullptr || structure == nullptr || !gst_structure_get_int(structure, "rate", &rate) ||
            !gst_structure_get_int(structure, "channels", &channels) || channels <= 0)
            return GST_FLOW_OK;
        gst::BufferMap map(buffer, GST_MAP_READ);
        if (!map.mapped()) return GST_FLOW_OK;
        const double position =
            GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND : 0.0;
        if (self.options.onCapturedAudio)
            self.options.onCapturedAudio(std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(map.data()),
                                                                       map.size() / sizeof(std::int16_t)),
                                         channels, rate, position);
        return GST_FLOW_OK;
    }

    gst::ElementPtr makeSink() {
        switch (options.sink) {
        case MediaPlayerOptions::Sink::automatic: return makeElement("autoaudiosink");
        case MediaPlayerOptions::Sink::fake: {
            auto sink = makeElement("fakesink");
            g_object_set(sink.get(), "sync", options.sync ? TRUE : FALSE, nullptr);
            return sink;
        }
        case MediaPlayerOptions::Sink::capture: break;
        }
        auto sink = makeElement("appsink");
        gst::CapsPtr caps(gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved"));
        gst_app_sink_set_caps(GST_APP_SINK(sink.get()), caps.get());
        g_object_set(sink.get(), "sync", options.sync ? TRUE : FALSE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &Pipeline::onCapturedSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
        return sink;
    }
};

MediaPlayer::MediaPlayer(MediaPlayerOptions options, EventHandler onEvent) : pipeline_(std::make_unique<Pipeline>()) {
    if (!initialiseGStreamer()) throw std::runtime_error("GStreamer could not be initialised");
    pipeline_->options = std::move(options);
    pipeline_->onEvent = std::move(onEvent);
    pipeline_->playbin = makeElement("playbin");
    GstElement* playbin = pipeline_->playbin.get();
    g_object_set(playbin, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
    auto sink = pipeline_->makeSink();
    g_object_set(playbin, "audio-sink", sink.get(), nullptr);
    g_signal_connect(playbin, "source-setup", G_CALLBACK(&Pipeline::onSourceSetup), pipeline_.get());
    gst::BusPtr bus(gst_element_get_bus(playbin));
    gst_bus_set_sync_handler(bus.get(), &Pipeline::onMessage, pipeline_.get(), nullptr);
}

MediaPlayer::~MediaPlayer() {
    unload();
    gst::BusPtr bus(gst_element_get_bus(pipeline_->playbin.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

std::uint64_t MediaPlayer::replaceItem(const std::string& uri, std::shared_ptr<MediaByteSource> source) {
    unload();
    auto& p = *pipeline_;
    std::uint64_t generation = 0;
    bool playing = false;
    {
        MutexLock lock(p.mutex);
        generation = ++p.generation;
        if (source) {
            p.feed = std::make_shared<SourceFeed>();
            p.feed->source = std::move(source);
        }
        p.loaded = true;
        p.prerolled = false;
        p.failed = false;
        p.seekInFlight = false;
        p.sourceAttached = false;
        playing = p.wantPlaying;
    }
    g_object_set(p.playbin.get(), "uri", uri.c_str(), nullptr);
    // A refused state change is reported by the error message the failing
    // element posts.
    gst_element_set_state(p.playbin.get(), playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    return generation;
}

std::uint64_t MediaPlayer::loadURI(const std::string& uri) { return replaceItem(uri, nullptr); }

std::uint64_t MediaPlayer::loadFile(const std::filesystem::path& file) {
    // Read by the program, as streams are: the pipeline has no element that
    // opens a path, so nothing in a file can make it open another one.
    std::shared_ptr<FileByteSource> source;
    try {
        source = FileByteSource::open(file);
    } catch (const MediaPlayerError& failure) {
        return failUnopened(failure);
    }
    return loadSource(std::move(source));
}

std::uint64_t MediaPlayer::failUnopened(const MediaPlayerError& failure) {
    unload();
    auto& p = *pipeline_;
    MediaPlayerEvent event;
    event.kind = MediaPlayerEvent::Kind::failed;
    event.error = std::make_shared<const MediaPlayerError>(failure.errorCase(), failure.detail(),
                                                           std::make_exception_ptr(failure));
    {
        // Nothing is loaded: play() must not restart the previous item.
        MutexLock lock(p.mutex);
        event.generation = ++p.generation;
    }
    p.emit(event);
    return event.generation;
}

std::uint64_t MediaPlayer::loadSource(std::shared_ptr<MediaByteSource> source) {
    return replaceItem("appsrc://", std::move(source));
}

void MediaPlayer::unload() {
    auto& p = *pipeline_;
    std::shared_ptr<SourceFeed> feed;
    {
        MutexLock lock(p.mutex);
        p.tearingDown = true;
        feed = p.feed;
    }
    // A streaming thread may wait inside a read; it must return before the
    // pipeline can stop.
    if (feed) feed->source->cancel();
    gst_element_set_state(p.playbin.get(), GST_STATE_NULL);
    MutexLock lock(p.mutex);
    p.feed.reset();
    p.loaded = false;
    p.prerolled = false;
    p.failed = false;
    p.seekInFlight = false;
    p.tearingDown = false;
}

void MediaPlayer::cancelSource() {
    std::shared_ptr<SourceFeed> feed;
    {
        MutexLock lock(pipeline_->mutex);
        feed = pipeline_->feed;
    }
    if (feed) feed->source->cancel();
}

void MediaPlayer::play() {
    bool loaded = false;
    {
        MutexLock lock(pipeline_->mutex);
        pipeline_->wantPlaying = true;
        loaded = pipeline_->loaded;
    }
    if (loaded) gst_element_set_state(pipeline_->playbin.get(), GST_STATE_PLAYING);
}

void MediaPlayer::pause() {
    bool loaded = false;
    {
        MutexLock lock(pipeline_->mutex);
        pipeline_->wantPlaying = false;
        loaded = pipeline_->loaded;
    }
    if (loaded) gst_element_set_state(pipeline_->playbin.get(), GST_STATE_PAUSED);
}

std::optional<double> MediaPlayer::position() const { return queryTime(false); }

std::optional<double> MediaPlayer::duration() const { return queryTime(true); }

std::optional<double> MediaPlayer::queryTime(bool length) const {
    {
        MutexLock lock(pipeline_->mutex);
        if (!pipeline_->loaded) return std::nullopt;
    }
    GstElement* playbin = pipeline_->playbin.get();
    gint64 nanoseconds = 0;
    const bool answered = length ? gst_element_query_duration(playbin, GST_FORMAT_TIME, &nanoseconds)
                                 : gst_element_query_position(playbin, GST_FORMAT_TIME, &nanoseconds);
    // A length of zero is one the media has not told yet.
    if (!answered || nanoseconds < 0 || (length && nanoseconds == 0)) return std::nullopt;
    return static_cast<double>(nanoseconds) / GST_SECOND;
}

bool MediaPlayer::seek(double seconds) {
    auto& p = *pipeline_;
    std::optional<MediaPlayerEvent> replaced;
    {
        MutexLock lock(p.mutex);
        if (!p.loaded || !p.prerolled) return false;
        if (p.seekInFlight)
            replaced = MediaPlayerEvent{MediaPlayerEvent::Kind::seekCompleted, p.generation, false, nullptr};
        // Set before the seek: its completion may be posted before the call returns.
        p.seekInFlight = true;
    }
    if (replaced) p.emit(*replaced);
    const auto target = static_cast<gint64>(std::max(0.0, seconds) * GST_SECOND);
    const bool accepted =
        gst_element_seek_simple(p.playbin.get(), GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target) != FALSE;
    if (!accepted) {
        MutexLock lock(p.mutex);
        p.seekInFlight = false;
    }
    return accepted;
}

}  // namespace nadrel::media
