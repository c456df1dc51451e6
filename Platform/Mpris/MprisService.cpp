/*
 * Publishes the application's playback on the session bus as an MPRIS player.
 * MprisService::start() connects, registers the objects, claims the bus name and only then starts
 * the thread that serves calls. Incoming control calls run on that thread: seeks are worked out
 * from the shared playback state, and the result goes to the owner's callbacks. In the other
 * direction, setters store new state under one mutex, release it, and then signal what changed,
 * reading values through the same lookup that answers bus reads. Position is not stored
 * continuously but computed from the last known point, its rate and the clock.
 */
#include "Platform/Mpris/MprisService.hpp"

#include "Platform/DBus/BusConnection.hpp"

#include "Platform/Log/LogSink.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace nadrel::mpris {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// GDBus parses this text to answer introspection and to check calls before they reach
// methodCall(). The two interfaces must both stay, because start() registers the first and second
// by index. Every property is read-only, which is why the vtable there has no setter.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/><arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

void logLine(const std::string& message) {
    log::write("com.tarv.nadrel", "mpris", message);
}

const char* statusText(PlaybackStatus status) {
    switch (status) {
        case PlaybackStatus::playing: return "Playing";
        case PlaybackStatus::paused: return "Paused";
        case PlaybackStatus::stopped: return "Stopped";
    }
    return "Stopped";
}

// Converts seconds to the integer microseconds used on the bus, so 2.5 becomes 2500000. NaN,
// infinities and negative values become 0. The cap of 1e12 seconds gives at most 1e18, which still
// fits a signed 64-bit integer; without it the cast could overflow.
std::int64_t microseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<std::int64_t>(std::min(seconds, 1e12) * 1e6);
}

constexpr const char* kTrackPathPrefix = "/com/tarv/nadrel/track/";

}  // namespace

// Turns arbitrary text into one valid object path element by keeping ASCII letters and digits and
// writing each other byte as an underscore and two hex digits: "a-b" becomes "a_2db". The
// underscore itself is escaped too ("_5f"), so different texts give different elements. Empty text
// gives a lone "_", which no escaped byte can produce.
std::string objectPathElement(const std::string& text) {
    std::string out;
    // The bytes are read as unsigned so that one above 0x7f formats as two digits; a negative char
    // would be widened and print as eight, overrunning the buffer's four characters.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", c);
            out += escaped;
        }
    }
    return out.empty() ? "_" : out;
}

// The encoding is one-way: setPositionTarget() encodes the current track's ID again and compares
// paths instead of decoding the one a client sent.
std::string trackObjectPath(const std::string& trackID) { return kTrackPathPrefix + objectPathElement(trackID); }

struct MprisService::Impl {
    Options options;
    // Options, callbacks and clock are set in start() before the thread exists and are not changed
    // afterwards, so they are read without the mutex.
    std::function<void(Command)> onCommand;
    std::function<void(double)> onSeek;
    // Not owned: a clock passed in the options must outlive the service.
    const Clock* clock = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> registrations;
    std::thread thread;

    Mutex mutex;
    // Absent means no track is shown; seeks are then refused and clients get the NoTrack path.
    std::optional<TrackMetadata> metadata GUARDED_BY(mutex);
    PlaybackStatus status GUARDED_BY(mutex) = PlaybackStatus::stopped;
    // Position, rate and positionSetAt form one anchor: the position held at that instant and the
    // rate it moves at. They must be replaced together, as storePosition() does, or the computed
    // position jumps.
    double position GUARDED_BY(mutex) = 0;
    double rate GUARDED_BY(mutex) = 0;
    Clock::TimePoint positionSetAt GUARDED_BY(mutex);
    Capabilities capabilities GUARDED_BY(mutex);

    // Also cleans up after a start() that failed halfway, hence the null checks. It joins the
    // service thread, so it must not run on that thread, for instance from inside a callback.
    ~Impl() {
        if (connection)
            for (auto id : registrations) g_dbus_connection_unregister_object(connection, id);
        if (loop) {
            g_main_loop_quit(loop);
            // Joining waits for a handler still running, which uses this object, and the loop and
            // context may be released only once the thread has left them.
            if (thread.joinable()) thread.join();
            g_main_loop_unref(loop);
        }
        if (connection) {
            // Signals are queued when emitted; flushing writes out those still pending before the
            // connection is let go.
            g_dbus_connection_flush_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (node) g_dbus_node_info_unref(node);
        if (context) g_main_context_unref(context);
    }

    // Builds the Metadata dictionary afresh on each read. The result is a floating reference that
    // the caller's next consumer takes over. Length and art URL are left out when unknown, while
    // title, artist and album are sent even when empty.
    GVariant* metadataVariant() REQUIRES(mutex) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        if (!metadata) {
            g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                                  g_variant_new_object_path("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
            return g_variant_builder_end(&builder);
        }
        const std::string path = trackObjectPath(metadata->trackID);
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(path.c_str()));
        g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(metadata->title.c_str()));
        // The array type is given explicitly so that a track without artists still yields a valid
        // empty string array.
        GVariantBuilder artists;
        g_variant_builder_init(&artists, G_VARIANT_TYPE("as"));
        for (const auto& artist : metadata->artists) g_variant_builder_add(&artists, "s", artist.c_str());
        g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
        g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(metadata->album.c_str()));
        if (metadata->lengthSeconds)
            g_variant_builder_add(&builder, "{sv}", "mpris:length",
                                  g_variant_new_int64(microseconds(*metadata->lengthSeconds)));
        if (!metadata->artURL.empty())
            g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(metadata->artURL.c_str()));
        return g_variant_builder_end(&builder);
    }

    /// Where playback is now: the last position moved on at its rate, never
    /// before the start nor (when the length is known) past the end.
    double currentPosition() const REQUIRES(mutex) {
        double seconds = position;
        // With a position of 10 stored at rate 1, a call 3 seconds later gives 13, or 12 if the
        // track is 12 seconds long. Rate 0 stands for paused or stopped progress and leaves the
        // stored position as it is.
        if (rate != 0) seconds += rate * Clock::seconds(clock->now() - positionSetAt);
        if (metadata && metadata->lengthSeconds && std::isfinite(*metadata->lengthSeconds))
            seconds = std::min(seconds, *metadata->lengthSeconds);
        return std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    }

    // Starts a new anchor at the current time. Non-finite input is stored as 0 so that it cannot
    // spread into later calculations; a negative position also becomes 0.
    void storePosition(double seconds, double newRate) REQUIRES(mutex) {
        position = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
        rate = std::isfinite(newRate) ? newRate : 0.0;
        positionSetAt = clock->now();
    }

    /// The target of a Seek by `offset` microseconds; none when nothing can
    /// be sought; +infinity when it lies past the end of the track.
    std::optional<double> seekTarget(std::int64_t offset) {
        MutexLock lock(mutex);
        if (!metadata || !capabilities.canSeek) return std::nullopt;
        // At 10 seconds, an offset of -15000000 gives -5 and is clamped to the start, while
        // 5000000 gives 15.
        const double target = std::max(currentPosition() + static_cast<double>(offset) / 1e6, 0.0);
        // Landing exactly on the end still counts as a position. Infinity is the marker that
        // methodCall() turns into a skip to the next track.
        if (metadata->lengthSeconds && target > *metadata->lengthSeconds)
            return std::numeric_limits<double>::infinity();
        return target;
    }

    /// The target of SetPosition: only for the track shown now and a
    /// position within it.
    std::optional<double> setPositionTarget(const std::string& trackPath, std::int64_t at) {
        MutexLock lock(mutex);
        if (!metadata || !capabilities.canSeek || at < 0) return std::nullopt;
        // A client may still hold the path of a track that has since been replaced; the request is
        // then dropped instead of moving the new track.
        if (trackPath != trackObjectPath(metadata->trackID)) return std::nullopt;
        const double target = static_cast<double>(at) / 1e6;
        if (metadata->lengthSeconds && target > *metadata->lengthSeconds) return std::nullopt;
        return target;
    }

    // Serves both bus reads and announce(), so a signal and a read agree on how a value is formed.
    // It takes the mutex itself, so callers must have released it. Null means the name is unknown.
    // Any interface other than the root one is treated as the player's.
    GVariant* property(const std::string& interface, const std::string& name) {
        if (interface == kRootInterface) {
            if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
            if (name == "Identity") return g_variant_new_string(options.identity.c_str());
            if (name == "DesktopEntry") return g_variant_new_string(options.desktopEntry.c_str());
            if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
                return g_variant_new_strv(nullptr, 0);
            return nullptr;
        }
        MutexLock lock(mutex);
        if (name == "PlaybackStatus") return g_variant_new_string(statusText(status));
        if (name == "Rate" || name == "Volume" || name == "MinimumRate" || name == "MaximumRate")
            return g_variant_new_double(1.0);
        if (name == "Metadata") return metadataVariant();
        if (name == "Position") return g_variant_new_int64(microseconds(currentPosition()));
        if (name == "CanControl") return g_variant_new_boolean(TRUE);
        if (name == "CanGoNext") return g_variant_new_boolean(capabilities.canGoNext);
        if (name == "CanGoPrevious") return g_variant_new_boolean(capabilities.canGoPrevious);
        if (name == "CanPlay" || name == "CanPause") return g_variant_new_boolean(capabilities.canPlay);
        if (name == "CanSeek") return g_variant_new_boolean(capabilities.canSeek);
        return nullptr;
    }

    void announce(std::initializer_list<const char*> names) { announce(std::vector<const char*>(names)); }
    // Takes names, not values: each value is read here, so the signal carries the state at sending
    // time, which may be newer than the change that caused it. An empty list sends nothing.
    void announce(const std::vector<const char*>& names) {
        if (names.empty()) return;
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        for (const char* name : names)
            if (GVariant* value = property(kPlayerInterface, name))
                g_variant_builder_add(&changed, "{sv}", name, value);
        // The null destination broadcasts the signal, and the final null in the tuple stands for
        // an empty list of invalidated properties.
        g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
    }

    // Runs on the service thread. The mutex is already released when a callback is invoked, so the
    // callback can call the service's setters. The reply goes out after the callback returns, so a
    // slow one holds up this call and those behind it.
    static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string name = method;
        if (std::string(interface) == kPlayerInterface && (name == "Seek" || name == "SetPosition")) {
            // GDBus checked the argument types against the introspection.
            std::optional<double> target;
            if (name == "Seek") {
                gint64 offset = 0;
                g_variant_get(parameters, "(x)", &offset);
                target = self->seekTarget(offset);
            } else {
                const gchar* path = nullptr;
                gint64 at = 0;
                // The "&" borrows the path from the parameters, so it must not be freed.
                g_variant_get(parameters, "(&ox)", &path, &at);
                target = self->setPositionTarget(path ? path : "", at);
            }
            if (target && std::isinf(*target)) {
                if (self->onCommand) self->onCommand(Command::next);
            } else if (target && self->onSeek) {
                self->onSeek(*target);
            }
        } else if (std::string(interface) == kPlayerInterface) {
            std::optional<Command> command;
            if (name == "Play") command = Command::play;
            else if (name == "Pause") command = Command::pause;
            else if (name == "PlayPause") command = Command::playPause;
            else if (name == "Next") command = Command::next;
            else if (name == "Previous") command = Command::previous;
            else if (name == "Stop") command = Command::stop;
            if (command && self->onCommand) self->onCommand(*command);
        }
        // Raise, Quit and OpenUri are accepted and have no effect: the
        // properties say so (CanRaise and CanQuit false, no URI schemes).
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                 const gchar* name, GError** error, gpointer data) {
        // A null value must come with an error set, which GDBus sends to the client as the reply.
        GVariant* value = static_cast<Impl*>(data)->property(interface, name);
        if (!value)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
        return value;
    }
};

std::unique_ptr<MprisService> MprisService::start(Options options, std::function<void(Command)> onCommand,
                                                  std::function<void(double)> onSeek) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->onCommand = std::move(onCommand);
    impl->onSeek = std::move(onSeek);
    impl->clock = impl->options.clock ? impl->options.clock : &SteadyClock::shared();
    {
        MutexLock lock(impl->mutex);
        impl->positionSetAt = impl->clock->now();
    }
    // A private context keeps bus calls off the application's main loop. Calls that arrive before
    // the thread runs wait in it.
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);

    // Objects registered while this context is the thread default dispatch
    // their calls on it, i.e. on the service's own thread.
    g_main_context_push_thread_default(impl->context);
    GError* error = nullptr;
    impl->connection = dbus::connectToBus(G_BUS_TYPE_SESSION, impl->options.busAddress, &error);
    if (impl->connection) impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (impl->node) {
        static const GDBusInterfaceVTable vtable = {&Impl::methodCall, &Impl::getProperty, nullptr, {}};
        for (auto* interface : {impl->node->interfaces[0], impl->node->interfaces[1]}) {
            // The handlers receive the raw Impl address. It stays valid when the unique_ptr is
            // moved into the service, because the Impl itself does not move.
            const guint id = g_dbus_connection_register_object(impl->connection, kObjectPath, interface, &vtable,
                                                               impl.get(), nullptr, &error);
            if (id == 0) break;
            impl->registrations.push_back(id);
        }
    }
    g_main_context_pop_thread_default(impl->context);
    // Covers all three steps above, since each leaves its failure in the same error. Returning
    // destroys the Impl, which undoes whatever had been set up.
    if (error) {
        logLine(std::string("state=unavailable reason=") + error->message);
        g_error_free(error);
        return nullptr;
    }

    // DO_NOT_QUEUE: a second instance gets no name rather than waiting.
    GVariant* reply = g_dbus_connection_call_sync(
        impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", impl->options.busName.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    // A reply of 1 means this connection now owns the name; any other leaves the service
    // unstarted. The objects were registered before this request, so a client that sees the name
    // appear can already address them.
    if (error || result != 1) {
        logLine("state=name-unavailable name=" + impl->options.busName +
                (error ? std::string(" reason=") + error->message : std::string()));
        if (error) g_error_free(error);
        return nullptr;
    }
    // Captures bare pointers owned by the Impl, which its destructor releases only after joining
    // this thread.
    impl->thread = std::thread([context = impl->context, loop = impl->loop] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    logLine("state=exported name=" + impl->options.busName);
    return std::unique_ptr<MprisService>(new MprisService(std::move(impl)));
}

MprisService::MprisService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
MprisService::~MprisService() = default;

void MprisService::setMetadata(std::optional<TrackMetadata> metadata) {
    {
        MutexLock lock(impl_->mutex);
        // Setting an equal value sends no signal, so the owner may call this repeatedly without
        // flooding listeners.
        if (impl_->metadata == metadata) return;
        impl_->metadata = std::move(metadata);
    }
    impl_->announce({"Metadata"});
}

void MprisService::setPlaybackStatus(PlaybackStatus status) {
    {
        MutexLock lock(impl_->mutex);
        if (impl_->status == status) return;
        impl_->status = status;
    }
    impl_->announce({"PlaybackStatus"});
}

// Puts both changes under one lock and into one signal, so listeners do not see the new track
// paired with the old status, as two separate setter calls could show.
void MprisService::setMetadataAndStatus(std::optional<TrackMetadata> metadata, PlaybackStatus status) {
    std::vector<const char*> changed;
    {
        MutexLock lock(impl_->mutex);
        if (impl_->metadata != metadata) {
            impl_->metadata = std::move(metadata);
            changed.push_back("Metadata");
        }
        if (impl_->status != status) {
            impl_->status = status;
            changed.push_back("PlaybackStatus");
        }
    }
    impl_->announce(changed);
}

// Sends no signal: clients see the new anchor when they next read Position. A jump they should
// hear about goes through seeked().
void MprisService::setPosition(double seconds, double rate) {
    MutexLock lock(impl_->mutex);
    impl_->storePosition(seconds, rate);
}

double MprisService::position() const {
    MutexLock lock(impl_->mutex);
    return impl_->currentPosition();
}

void MprisService::seeked(double seconds, double rate) {
    std::int64_t at = 0;
    {
        MutexLock lock(impl_->mutex);
        impl_->storePosition(seconds, rate);
        // Signals the position after clamping, not the raw argument: 200 seconds in a 180-second
        // track is sent as 180000000. The metadata must therefore already be that of the track
        // being sought in.
        at = microseconds(impl_->currentPosition());
    }
    g_dbus_connection_emit_signal(impl_->connection, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", static_cast<gint64>(at)), nullptr);
}

void MprisService::setCapabilities(Capabilities capabilities) {
    std::vector<const char*> changed;
    {
        MutexLock lock(impl_->mutex);
        const auto before = impl_->capabilities;
        if (before == capabilities) return;
        impl_->capabilities = capabilities;
        // One flag backs both CanPlay and CanPause in property(), so both names are announced when
        // it changes.
        if (before.canPlay != capabilities.canPlay) {
            changed.push_back("CanPlay");
            changed.push_back("CanPause");
        }
        if (before.canGoNext != capabilities.canGoNext) changed.push_back("CanGoNext");
        if (before.canGoPrevious != capabilities.canGoPrevious) changed.push_back("CanGoPrevious");
        if (before.canSeek != capabilities.canSeek) changed.push_back("CanSeek");
    }
    impl_->announce(changed);
}

}  // namespace nadrel::mpris
