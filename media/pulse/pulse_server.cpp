// The sound server through PulseAudio's protocol: PulseAudio itself, and
// PipeWire through pipewire-pulse.
#include "internal/sound_server.h"

#include "pulse_connection.h"
#include "pulse_output_stream.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// How long the server may take to answer a question.
constexpr auto kAnswerBound = std::chrono::seconds(2);

// Names PipeWire's pulse server (and PulseAudio's module-always-sink) give a
// stand-in output when there is none: it plays to nobody without complaint.
bool IsStandInOutput(const std::string& name) {
    return name.empty() || name == "auto_null";
}

class PulseServer final : public SoundServer {
public:
    explicit PulseServer(std::shared_ptr<PulseConnection> connection)
        : connection_(std::move(connection)) {}

    bool Alive() override {
        PulseConnection::Lock lock(*connection_);
        return connection_->Alive();
    }

    bool HasOutput() override {
        PulseConnection::Lock lock(*connection_);
        return !IsStandInOutput(DefaultSink());
    }

    parlaro::ResultWith<OutputShape> ShapeOf(const std::string& output) override {
        PulseConnection::Lock lock(*connection_);
        struct Asked {
            bool found = false;
            OutputShape shape;
        } asked;
        const parlaro::Result answered = connection_->Finish(
            pa_context_get_sink_info_by_name(
                connection_->context(), output.empty() ? "@DEFAULT_SINK@" : output.c_str(),
                [](pa_context*, const pa_sink_info* info, int, void* data) {
                    if (info == nullptr) return;
                    auto* asked = static_cast<Asked*>(data);
                    asked->found = true;
                    asked->shape = ShapeOfSink(*info);
                },
                &asked),
            Clock::now() + kAnswerBound);
        if (!answered.ok())
            return parlaro::Result::Failed(parlaro::Failure::NoAudio, answered.error);
        if (!asked.found) {
            return parlaro::Result::Failed(
                parlaro::Failure::NoAudio,
                "No sound output device could be opened (" + connection_->LastError() + ").");
        }
        return asked.shape;
    }

    parlaro::ResultWith<std::unique_ptr<OutputStream>> OpenOutput(
        const std::string& name, const std::string& output, const OutputShape& shape) override {
        return OpenPulseOutput(connection_, name, output, shape);
    }

private:
    // The server's default output, asked with the loop lock held.
    std::string DefaultSink() {
        std::string name;
        // Unanswered, the name stays empty: taken for no output.
        static_cast<void>(connection_->Finish(
            pa_context_get_server_info(
                connection_->context(),
                [](pa_context*, const pa_server_info* info, void* data) {
                    if (info != nullptr && info->default_sink_name != nullptr) {
                        *static_cast<std::string*>(data) = info->default_sink_name;
                    }
                },
                &name),
            Clock::now() + kAnswerBound));
        return name;
    }

    // Shared with the streams made on it, which may outlive it.
    const std::shared_ptr<PulseConnection> connection_;
};

}  // namespace

parlaro::ResultWith<std::unique_ptr<SoundServer>> SoundServer::Connect(const char* client_name) {
    parlaro::ResultWith<std::unique_ptr<PulseConnection>> opened =
        PulseConnection::Open(client_name);
    if (!opened.ok()) return parlaro::Result::Failed(opened.failure, opened.error);
    return std::unique_ptr<SoundServer>(
        std::make_unique<PulseServer>(std::shared_ptr<PulseConnection>(std::move(opened.value))));
}

}  // namespace media
