#include "Platform/Linux/PulseAudioBackend.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <QFile>
#include <QObject>
#include <QPointer>

#include <unistd.h>

#include <pulse/pulseaudio.h>

#include "Foundation/Runtime/Logging.h"
#include "Platform/CaptureClock.h"

namespace qm {

QM_LOGGING_CATEGORY(lcPulse, "audio")

namespace {

constexpr pa_usec_t kCaptureFragmentUsec = 40'000;
constexpr pa_usec_t kPlaybackTargetUsec = 100'000;
constexpr pa_usec_t kProgressIntervalUsec = 20'000;

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

pa_sample_spec specOf(const AudioFormat& format) {
    pa_sample_spec spec{};
    spec.format = format.sampleType == AudioSampleType::float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    spec.rate = std::uint32_t(format.sampleRate);
    spec.channels = std::uint8_t(std::clamp(format.channels, 0, 255));
    return spec;
}

bool isHeadphonePort(const pa_sink_port_info* port) {
    if (!port) return false;
    if (port->type == PA_DEVICE_PORT_TYPE_HEADPHONES) return true;
    return QString::fromUtf8(port->name).contains(QLatin1String("headphones"), Qt::CaseInsensitive);
}

// Whether `pid` is this process or descends from it, by the parent links in /proc.
bool isOwnProcessTree(qint64 pid) {
    const qint64 self = qint64(::getpid());
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == self) return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) return false;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2) return false;
        bool ok = false;
        const qint64 parent = fields[1].toLongLong(&ok);
        if (!ok || parent == pid) return false;
        pid = parent;
    }
    return false;
}

// An application's stream that can be heard from the speakers (`outputSink`, when known):
// not a module's own (loopbacks have no client), not on another device, not paused, not
// muted, not at zero volume, and not ours.
std::optional<ExternalPlaybackStream> audibleExternalStream(const pa_sink_input_info& info, std::uint32_t outputSink) {
    if (info.client == PA_INVALID_INDEX || info.corked || info.mute) return std::nullopt;
    if (outputSink != PA_INVALID_INDEX && info.sink != outputSink) return std::nullopt;
    if (info.has_volume && pa_cvolume_max(&info.volume) <= PA_VOLUME_MUTED) return std::nullopt;
    ExternalPlaybackStream stream;
    stream.index = info.index;
    const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    stream.processId = pid ? QByteArray(pid).toLongLong() : 0;
    if (stream.processId > 0 && isOwnProcessTree(stream.processId)) return std::nullopt;
    const char* name = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME);
    stream.application = QString::fromUtf8(name ? name : "");
    return stream;
}

struct DeviceInfo {
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    QString monitor;
    pa_sample_spec spec{};
    bool headphones = false;
};

}  // namespace

struct PulseAudioBackend::Private {
    // Nested rather than file-local: a member of this class holds one.
    struct ServerNames {
        QString sink;
        QString source;
    };

    struct Stream {
        Private* owner = nullptr;
        AudioStreamId id = 0;
        pa_stream* stream = nullptr;
        bool playback = false;
        bool closing = false;
        AudioFormat format;
        QString device;
        double volume = 1;
        // Bytes handed to the server, bytes accepted from the caller, and the byte
        // index each pending write ends at with its token. What the server has no
        // room for yet waits in `unsent`, so a long reply never overflows its buffer.
        std::uint64_t written = 0;
        std::uint64_t queued = 0;
        std::deque<QByteArray> unsent;
        qsizetype unsentOffset = 0;
        std::deque<std::pair<std::uint64_t, std::uint64_t>> pending;
        CaptureClock clock{1};
    };

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* progressTimer = nullptr;
    // Shared with the mainloop thread: touched only under the mainloop lock.
    std::map<AudioStreamId, std::unique_ptr<Stream>> streams;
    QString routeSignature;
    ServerNames eventNames;
    bool eventHeadphones = false;
    // The default sink, whose streams the speakers play.
    std::uint32_t outputSink = PA_INVALID_INDEX;
    // A listing of other applications' streams, collecting into its own list so that
    // overlapping listings never mix. Held here: a listing the server never finishes (the
    // connection went first) is freed with the backend, not leaked.
    struct SinkInputListing {
        Private* d;
        QList<ExternalPlaybackStream> streams;
    };
    std::vector<std::unique_ptr<SinkInputListing>> sinkInputListings;

    // Main thread only.
    QObject receiver;
    std::map<AudioStreamId, BlockHandler> blockHandlers;
    std::map<AudioStreamId, FailureHandler> failureHandlers;
    std::map<std::uint64_t, std::pair<AudioStreamId, std::function<void()>>> playedHandlers;
    std::function<void()> routeChanged;
    QList<ExternalPlaybackStream> externalStreams;
    AudioStreamId nextStreamId = 1;
    std::uint64_t nextToken = 1;

    struct Lock {
        explicit Lock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        pa_threaded_mainloop* m_loop;
    };

    // Posts `work` to the main thread; dropped if the backend is gone by then.
    template <typename F>
    void post(F work) {
        QMetaObject::invokeMethod(&receiver, std::move(work), Qt::QueuedConnection);
    }

    bool ensureConnected();
    void waitFor(pa_operation* operation);
    std::optional<ServerNames> serverNames();
    DeviceInfo sinkInfo(const QString& name);
    DeviceInfo sourceInfo(const QString& name);
    QString signatureNow();
    pa_stream* connectStream(Stream& stream, const pa_sample_spec& spec);
    void disconnect(Stream& stream);
    void checkProgress(Stream& stream, bool everythingPlayed);

    static void contextState(pa_context* context, void* userdata);
    static void streamState(pa_stream* stream, void* userdata);
    static void streamRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void streamUnderflow(pa_stream* stream, void* userdata);
    static void streamWritable(pa_stream* stream, std::size_t bytes, void* userdata);
    void sendUnsent(Stream& stream);
    static void progressTick(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* userdata);
    static void subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                             void* userdata);
    static void serverInfoForEvent(pa_context* context, const pa_server_info* info, void* userdata);
    static void sinkInfoForEvent(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    void finishEvent();
    void listSinkInputs();
};

// MARK: connection

void PulseAudioBackend::Private::contextState(pa_context*, void* userdata) {
    auto* d = static_cast<Private*>(userdata);
    pa_threaded_mainloop_signal(d->loop, 0);
    const auto state = pa_context_get_state(d->context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        // The server went away: the session rebuilds, which reconnects.
        d->post([d] {
            d->externalStreams.clear();
            if (d->routeChanged) d->routeChanged();
        });
    }
}

bool PulseAudioBackend::Private::ensureConnected() {
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
    if (context) {
        if (progressTimer) {
            pa_threaded_mainloop_get_api(loop)->time_free(progressTimer);
            progressTimer = nullptr;
        }
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        sinkInputListings.clear();  // the server finishes none of them now
        for (auto& [id, stream] : streams) {
            if (stream->stream) {
                pa_stream_set_state_callback(stream->stream, nullptr, nullptr);
                pa_stream_set_read_callback(stream->stream, nullptr, nullptr);
                pa_stream_set_underflow_callback(stream->stream, nullptr, nullptr);
                pa_stream_unref(stream->stream);
                stream->stream = nullptr;
            }
        }
    }
    auto* api = pa_threaded_mainloop_get_api(loop);
    context = pa_context_new(api, "Quillmere");
    if (!context) return false;
    pa_context_set_state_callback(context, &Private::contextState, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    while (true) {
        const auto state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            qCInfo(lcPulse, "event=server_unavailable error=%s", pa_strerror(pa_context_errno(context)));
            return false;
        }
        pa_threaded_mainloop_wait(loop);
    }
    pa_context_set_subscribe_callback(context, &Private::subscription, this);
    pa_operation_unref(
        pa_context_subscribe(context,
                             pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                    PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT),
                             nullptr, nullptr));
    routeSignature = signatureNow();
    listSinkInputs();
    progressTimer = api->time_new(api, nullptr, &Private::progressTick, this);
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), kProgressIntervalUsec);
    api->time_restart(progressTimer, &when);
    return true;
}

void PulseAudioBackend::Private::waitFor(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(operation);
}

auto PulseAudioBackend::Private::serverNames() -> std::optional<ServerNames> {
    struct Query {
        Private* d;
        std::optional<ServerNames> names;
    } query{this, std::nullopt};
    waitFor(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (info) {
                q->names = ServerNames{QString::fromUtf8(info->default_sink_name ? info->default_sink_name : ""),
                                       QString::fromUtf8(info->default_source_name ? info->default_source_name : "")};
            }
            pa_threaded_mainloop_signal(q->d->loop, 0);
        },
        &query));
    return query.names;
}

DeviceInfo PulseAudioBackend::Private::sinkInfo(const QString& name) {
    struct Query {
        Private* d;
        DeviceInfo info;
    } query{this, {}};
    if (name.isEmpty()) return {};
    waitFor(pa_context_get_sink_info_by_name(
        context, name.toUtf8().constData(),
        [](pa_context*, const pa_sink_info* info, int, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (info) {
                q->info = DeviceInfo{true, info->index, QString::fromUtf8(info->monitor_source_name), info->sample_spec,
                                     isHeadphonePort(info->active_port)};
            }
            pa_threaded_mainloop_signal(q->d->loop, 0);
        },
        &query));
    return query.info;
}

DeviceInfo PulseAudioBackend::Private::sourceInfo(const QString& name) {
    struct Query {
        Private* d;
        DeviceInfo info;
    } query{this, {}};
    if (name.isEmpty()) return {};
    waitFor(pa_context_get_source_info_by_name(
        context, name.toUtf8().constData(),
        [](pa_context*, const pa_source_info* info, int, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (info) q->info = DeviceInfo{true, info->index, {}, info->sample_spec, false};
            pa_threaded_mainloop_signal(q->d->loop, 0);
        },
        &query));
    return query.info;
}

QString PulseAudioBackend::Private::signatureNow() {
    const auto names = serverNames();
    if (!names) return {};
    const auto sink = sinkInfo(names->sink);
    outputSink = sink.index;
    return names->source + QChar(0x1F) + names->sink + QChar(0x1F) + (sink.headphones ? "headphones" : "speakers");
}

// MARK: route events

void PulseAudioBackend::Private::subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t,
                                              void* userdata) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        static_cast<Private*>(userdata)->listSinkInputs();
        return;
    }
    // Any server, sink or source event may move a default or a port; volume changes
    // come here too and are filtered by comparing the route afterwards.
    pa_operation* operation = pa_context_get_server_info(context, &Private::serverInfoForEvent, userdata);
    if (operation) pa_operation_unref(operation);
}

void PulseAudioBackend::Private::serverInfoForEvent(pa_context* context, const pa_server_info* info, void* userdata) {
    auto* d = static_cast<Private*>(userdata);
    if (!info) return;
    d->eventNames = ServerNames{QString::fromUtf8(info->default_sink_name ? info->default_sink_name : ""),
                                QString::fromUtf8(info->default_source_name ? info->default_source_name : "")};
    d->eventHeadphones = false;
    if (d->eventNames.sink.isEmpty()) {
        d->finishEvent();
        return;
    }
    pa_operation* operation =
        pa_context_get_sink_info_by_name(context, info->default_sink_name, &Private::sinkInfoForEvent, userdata);
    if (operation) pa_operation_unref(operation);
}

void PulseAudioBackend::Private::sinkInfoForEvent(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* d = static_cast<Private*>(userdata);
    if (info) {
        d->eventHeadphones = isHeadphonePort(info->active_port);
        d->outputSink = info->index;
    }
    if (eol != 0) d->finishEvent();
}

void PulseAudioBackend::Private::finishEvent() {
    const QString signature =
        eventNames.source + QChar(0x1F) + eventNames.sink + QChar(0x1F) + (eventHeadphones ? "headphones" : "speakers");
    if (signature == routeSignature) return;
    routeSignature = signature;
    post([this] {
        if (routeChanged) routeChanged();
    });
}

// MARK: other applications' playback

void PulseAudioBackend::Private::listSinkInputs() {
    auto* listing =
        sinkInputListings.emplace_back(std::make_unique<SinkInputListing>(SinkInputListing{this, {}})).get();
    pa_operation* operation = pa_context_get_sink_input_info_list(
        context,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
            auto* collected = static_cast<SinkInputListing*>(userdata);
            if (info && eol == 0) {
                if (auto stream = audibleExternalStream(*info, collected->d->outputSink))
                    collected->streams.append(*stream);
                return;
            }
            Private* d = collected->d;
            // A failed listing (eol < 0) says nothing about the streams: keep the last report.
            if (eol > 0) {
                d->post([d, streams = std::move(collected->streams)] { d->externalStreams = streams; });
            }
            std::erase_if(d->sinkInputListings, [collected](const auto& held) { return held.get() == collected; });
        },
        listing);
    if (!operation) {
        sinkInputListings.pop_back();
        return;
    }
    pa_operation_unref(operation);
}

// MARK: streams

void PulseAudioBackend::Private::streamState(pa_stream* raw, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    Private* d = stream->owner;
    pa_threaded_mainloop_signal(d->loop, 0);
    const auto state = pa_stream_get_state(raw);
    if (stream->closing || (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)) return;
    if (stream->stream != raw) return;
    stream->closing = true;
    const auto id = stream->id;
    const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(d->context)));
    d->post([d, id, reason] {
        const auto found = d->failureHandlers.find(id);
        if (found == d->failureHandlers.end()) return;
        auto handler = found->second;
        if (handler) handler(reason);
    });
}

void PulseAudioBackend::Private::streamRead(pa_stream* raw, std::size_t, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    Private* d = stream->owner;
    const int frameBytes = stream->format.bytesPerFrame();
    while (pa_stream_readable_size(raw) > 0) {
        const void* data = nullptr;
        std::size_t length = 0;
        if (pa_stream_peek(raw, &data, &length) < 0 || length == 0) break;
        const double now = monotonicSeconds();
        if (data) {
            AudioBlock block;
            const auto frames = std::int64_t(length / frameBytes);
            block.data = QByteArray(static_cast<const char*>(data), qsizetype(frames * frameBytes));
            block.format = stream->format;
            // Stamped by when the data reached us, not by the server's latency report:
            // that report is wrong by hundreds of milliseconds for a stream's first
            // reads, and an error frozen into one stream's times moved the echo out of
            // the suppressor's reach.
            block.timestamp = stream->clock.stamp(frames, now);
            const auto id = stream->id;
            d->post([d, id, block = std::move(block)] {
                const auto found = d->blockHandlers.find(id);
                if (found != d->blockHandlers.end() && found->second) found->second(block);
            });
        } else {
            // A hole: the frames it stands for were never captured.
            stream->clock.reset();
        }
        pa_stream_drop(raw);
    }
}

void PulseAudioBackend::Private::checkProgress(Stream& stream, bool everythingPlayed) {
    if (stream.pending.empty() || !stream.stream) return;
    // An underflow means the server played everything it was sent, not what still waits here.
    std::uint64_t played = everythingPlayed ? stream.written : 0;
    if (!everythingPlayed) {
        pa_usec_t time = 0;
        if (pa_stream_get_time(stream.stream, &time) < 0) return;
        const auto spec = specOf(stream.format);
        played = std::min<std::uint64_t>(pa_usec_to_bytes(time, &spec), stream.written);
    }
    std::vector<std::uint64_t> done;
    while (!stream.pending.empty() && stream.pending.front().first <= played) {
        done.push_back(stream.pending.front().second);
        stream.pending.pop_front();
    }
    if (done.empty()) return;
    post([this, done = std::move(done)] {
        for (const auto token : done) {
            const auto found = playedHandlers.find(token);
            if (found == playedHandlers.end()) continue;
            auto handler = std::move(found->second.second);
            playedHandlers.erase(found);
            if (handler) handler();
        }
    });
}

void PulseAudioBackend::Private::streamWritable(pa_stream*, std::size_t, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    stream->owner->sendUnsent(*stream);
}

void PulseAudioBackend::Private::sendUnsent(Stream& stream) {
    if (!stream.stream || pa_stream_get_state(stream.stream) != PA_STREAM_READY) return;
    bool sent = false;
    while (!stream.unsent.empty()) {
        const std::size_t room = pa_stream_writable_size(stream.stream);
        if (room == 0 || room == std::size_t(-1)) break;
        const QByteArray& front = stream.unsent.front();
        const auto frameBytes = std::size_t(stream.format.bytesPerFrame());
        std::size_t count = std::min(room, std::size_t(front.size() - stream.unsentOffset));
        count -= count % frameBytes;
        if (count == 0) break;
        if (pa_stream_write(stream.stream, front.constData() + stream.unsentOffset, count, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0) {
            break;
        }
        sent = true;
        stream.written += count;
        stream.unsentOffset += qsizetype(count);
        if (stream.unsentOffset == front.size()) {
            stream.unsent.pop_front();
            stream.unsentOffset = 0;
        }
    }
    // A short reply must not wait for a full prebuffer before it plays.
    if (sent) {
        pa_operation* trigger = pa_stream_trigger(stream.stream, nullptr, nullptr);
        if (trigger) pa_operation_unref(trigger);
    }
}

void PulseAudioBackend::Private::streamUnderflow(pa_stream*, void* userdata) {
    auto* stream = static_cast<Stream*>(userdata);
    stream->owner->checkProgress(*stream, true);
}

void PulseAudioBackend::Private::progressTick(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                                              void* userdata) {
    auto* d = static_cast<Private*>(userdata);
    for (auto& [id, stream] : d->streams) {
        if (!stream->playback || stream->pending.empty() || !stream->stream) continue;
        if (pa_stream_get_state(stream->stream) != PA_STREAM_READY) continue;
        pa_operation* update = pa_stream_update_timing_info(stream->stream, nullptr, nullptr);
        if (update) pa_operation_unref(update);
        d->checkProgress(*stream, false);
    }
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), kProgressIntervalUsec);
    api->time_restart(event, &when);
}

pa_stream* PulseAudioBackend::Private::connectStream(Stream& stream, const pa_sample_spec& spec) {
    pa_stream* raw =
        pa_stream_new(context, stream.playback ? "Quillmere playback" : "Quillmere capture", &spec, nullptr);
    if (!raw) return nullptr;
    stream.stream = raw;
    stream.written = 0;
    stream.queued = 0;
    stream.unsent.clear();
    stream.unsentOffset = 0;
    stream.pending.clear();
    stream.closing = false;
    stream.clock = CaptureClock(stream.format.sampleRate);
    pa_stream_set_state_callback(raw, &Private::streamState, &stream);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    int result;
    const QByteArray device = stream.device.toUtf8();
    if (stream.playback) {
        attributes.tlength = std::uint32_t(pa_usec_to_bytes(kPlaybackTargetUsec, &spec));
        attributes.fragsize = std::uint32_t(-1);
        pa_stream_set_underflow_callback(raw, &Private::streamUnderflow, &stream);
        pa_stream_set_write_callback(raw, &Private::streamWritable, &stream);
        pa_cvolume volume;
        pa_cvolume_set(&volume, spec.channels, pa_sw_volume_from_linear(stream.volume));
        result = pa_stream_connect_playback(raw, device.constData(), &attributes, flags, &volume, nullptr);
    } else {
        attributes.tlength = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(kCaptureFragmentUsec, &spec));
        pa_stream_set_read_callback(raw, &Private::streamRead, &stream);
        result = pa_stream_connect_record(raw, device.constData(), &attributes, flags);
    }
    if (result < 0) {
        disconnect(stream);
        return nullptr;
    }
    while (true) {
        const auto state = pa_stream_get_state(raw);
        if (state == PA_STREAM_READY) return raw;
        if (!PA_STREAM_IS_GOOD(state)) {
            qCInfo(lcPulse, "event=stream_failed error=%s", pa_strerror(pa_context_errno(context)));
            disconnect(stream);
            return nullptr;
        }
        pa_threaded_mainloop_wait(loop);
    }
}

void PulseAudioBackend::Private::disconnect(Stream& stream) {
    stream.closing = true;
    if (!stream.stream) return;
    pa_stream_set_state_callback(stream.stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream.stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream.stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream.stream, nullptr, nullptr);
    if (pa_stream_get_state(stream.stream) == PA_STREAM_READY ||
        pa_stream_get_state(stream.stream) == PA_STREAM_CREATING) {
        pa_stream_disconnect(stream.stream);
    }
    pa_stream_unref(stream.stream);
    stream.stream = nullptr;
    stream.pending.clear();
}

// MARK: interface

PulseAudioBackend::PulseAudioBackend() : d(std::make_unique<Private>()) {
    d->loop = pa_threaded_mainloop_new();
    if (d->loop) {
        pa_threaded_mainloop_set_name(d->loop, "quillmere-pulse");
        if (pa_threaded_mainloop_start(d->loop) < 0) {
            pa_threaded_mainloop_free(d->loop);
            d->loop = nullptr;
        }
    }
}

PulseAudioBackend::~PulseAudioBackend() {
    if (!d->loop) return;
    {
        Private::Lock lock(d->loop);
        for (auto& [id, stream] : d->streams) d->disconnect(*stream);
        d->streams.clear();
        if (d->progressTimer) pa_threaded_mainloop_get_api(d->loop)->time_free(d->progressTimer);
        d->progressTimer = nullptr;
        if (d->context) {
            pa_context_set_state_callback(d->context, nullptr, nullptr);
            pa_context_set_subscribe_callback(d->context, nullptr, nullptr);
            pa_context_disconnect(d->context);
            pa_context_unref(d->context);
            d->context = nullptr;
            d->sinkInputListings.clear();
        }
    }
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
}

std::expected<AudioRoute, AudioBackendError> PulseAudioBackend::route() {
    if (!d->loop) return std::unexpected(AudioBackendError::serverUnavailable);
    Private::Lock lock(d->loop);
    if (!d->ensureConnected()) return std::unexpected(AudioBackendError::serverUnavailable);
    const auto names = d->serverNames();
    if (!names) return std::unexpected(AudioBackendError::serverUnavailable);
    return AudioRoute{names->source, names->sink, d->sinkInfo(names->sink).headphones};
}

std::expected<AudioStreamId, AudioBackendError> PulseAudioBackend::openCapture(AudioCaptureSource source,
                                                                               std::optional<AudioFormat> format,
                                                                               BlockHandler onBlock,
                                                                               FailureHandler onFailed) {
    if (!d->loop) return std::unexpected(AudioBackendError::serverUnavailable);
    const AudioStreamId id = d->nextStreamId++;
    {
        Private::Lock lock(d->loop);
        if (!d->ensureConnected()) return std::unexpected(AudioBackendError::serverUnavailable);
        const auto names = d->serverNames();
        if (!names) return std::unexpected(AudioBackendError::serverUnavailable);
        QString device = names->source;
        if (source == AudioCaptureSource::defaultOutputMonitor) device = d->sinkInfo(names->sink).monitor;
        const auto info = d->sourceInfo(device);
        if (device.isEmpty() || !info.found) return std::unexpected(AudioBackendError::deviceMissing);
        AudioFormat chosen =
            format.value_or(AudioFormat{AudioSampleType::float32, int(info.spec.rate), int(info.spec.channels)});
        const auto spec = specOf(chosen);
        if (!chosen.isValid() || !pa_sample_spec_valid(&spec)) {
            return std::unexpected(AudioBackendError::formatUnsupported);
        }
        auto stream = std::make_unique<Private::Stream>();
        stream->owner = d.get();
        stream->id = id;
        stream->format = chosen;
        stream->device = device;
        if (!d->connectStream(*stream, spec)) return std::unexpected(AudioBackendError::streamFailed);
        d->streams[id] = std::move(stream);
    }
    d->blockHandlers[id] = std::move(onBlock);
    d->failureHandlers[id] = std::move(onFailed);
    return id;
}

std::expected<AudioStreamId, AudioBackendError> PulseAudioBackend::openPlayback(AudioFormat format,
                                                                                FailureHandler onFailed) {
    if (!d->loop) return std::unexpected(AudioBackendError::serverUnavailable);
    const auto spec = specOf(format);
    if (!format.isValid() || !pa_sample_spec_valid(&spec)) return std::unexpected(AudioBackendError::formatUnsupported);
    const AudioStreamId id = d->nextStreamId++;
    {
        Private::Lock lock(d->loop);
        if (!d->ensureConnected()) return std::unexpected(AudioBackendError::serverUnavailable);
        const auto names = d->serverNames();
        if (!names) return std::unexpected(AudioBackendError::serverUnavailable);
        if (names->sink.isEmpty() || !d->sinkInfo(names->sink).found) {
            return std::unexpected(AudioBackendError::deviceMissing);
        }
        auto stream = std::make_unique<Private::Stream>();
        stream->owner = d.get();
        stream->id = id;
        stream->playback = true;
        stream->format = format;
        stream->device = names->sink;
        if (!d->connectStream(*stream, spec)) return std::unexpected(AudioBackendError::streamFailed);
        d->streams[id] = std::move(stream);
    }
    d->failureHandlers[id] = std::move(onFailed);
    return id;
}

bool PulseAudioBackend::write(AudioStreamId id, const QByteArray& data, std::function<void()> played) {
    if (!d->loop) return false;
    const std::uint64_t token = d->nextToken++;
    {
        Private::Lock lock(d->loop);
        const auto found = d->streams.find(id);
        if (found == d->streams.end()) return false;
        auto& stream = *found->second;
        if (!stream.playback || !stream.stream || stream.closing) return false;
        if (data.isEmpty() || data.size() % stream.format.bytesPerFrame() != 0) return false;
        stream.queued += std::uint64_t(data.size());
        stream.pending.emplace_back(stream.queued, token);
        stream.unsent.push_back(data);
        d->sendUnsent(stream);
    }
    d->playedHandlers[token] = {id, std::move(played)};
    return true;
}

void PulseAudioBackend::discard(AudioStreamId id) {
    if (!d->loop) return;
    std::erase_if(d->playedHandlers, [id](const auto& entry) { return entry.second.first == id; });
    Private::Lock lock(d->loop);
    const auto found = d->streams.find(id);
    if (found == d->streams.end() || !found->second->playback) return;
    auto& stream = *found->second;
    // A fresh stream drops what the server holds and restarts the write count at zero.
    d->disconnect(stream);
    if (!d->context || pa_context_get_state(d->context) != PA_CONTEXT_READY ||
        !d->connectStream(stream, specOf(stream.format))) {
        stream.closing = true;
        const QString reason = QStringLiteral("playback could not restart");
        d->post([dd = d.get(), id, reason] {
            const auto handler = dd->failureHandlers.find(id);
            if (handler != dd->failureHandlers.end() && handler->second) handler->second(reason);
        });
    }
}

void PulseAudioBackend::setVolume(AudioStreamId id, double volume) {
    if (!d->loop) return;
    Private::Lock lock(d->loop);
    const auto found = d->streams.find(id);
    if (found == d->streams.end() || !found->second->playback) return;
    auto& stream = *found->second;
    stream.volume = std::clamp(volume, 0.0, 1.0);
    if (!stream.stream || pa_stream_get_state(stream.stream) != PA_STREAM_READY) return;
    pa_cvolume levels;
    pa_cvolume_set(&levels, std::uint8_t(stream.format.channels), pa_sw_volume_from_linear(stream.volume));
    pa_operation* operation =
        pa_context_set_sink_input_volume(d->context, pa_stream_get_index(stream.stream), &levels, nullptr, nullptr);
    if (operation) pa_operation_unref(operation);
}

void PulseAudioBackend::close(AudioStreamId id) {
    d->blockHandlers.erase(id);
    d->failureHandlers.erase(id);
    std::erase_if(d->playedHandlers, [id](const auto& entry) { return entry.second.first == id; });
    if (!d->loop) return;
    Private::Lock lock(d->loop);
    const auto found = d->streams.find(id);
    if (found == d->streams.end()) return;
    d->disconnect(*found->second);
    d->streams.erase(found);
}

void PulseAudioBackend::setRouteChangedHandler(std::function<void()> handler) { d->routeChanged = std::move(handler); }

QList<ExternalPlaybackStream> PulseAudioBackend::externalPlayback() const { return d->externalStreams; }

}  // namespace qm
