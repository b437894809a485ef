// The sound system on Windows: WASAPI's endpoints, through the system's
// device enumerator. There is no server to lose: Windows' audio service is
// always there, and an endpoint that goes away is told by its streams.
#include "internal/sound_server.h"

#include "audio_endpoint.h"
#include "wasapi_output_stream.h"

namespace media {

namespace {

parlaro::FailedResult NoOutput(HRESULT why) {
    return parlaro::Result::Failed(
        parlaro::Failure::NoAudio,
        "No sound output device could be opened (" + AudioErrorText(why) + ").");
}

class WasapiServer final : public SoundServer {
public:
    bool Alive() override { return true; }

    // One that can make a stream: see MeansNoDevice.
    bool HasOutput() override {
        HRESULT failed = S_OK;
        const ComPtr<IMMDevice> endpoint = FindEndpoint(eRender, "", &failed);
        return endpoint != nullptr && CanPlayOn(endpoint.Get());
    }

    // `output` is an endpoint's id, as Windows gives it.
    parlaro::ResultWith<OutputShape> ShapeOf(const std::string& output) override {
        HRESULT failed = S_OK;
        const ComPtr<IMMDevice> endpoint = FindEndpoint(eRender, output, &failed);
        if (endpoint == nullptr) return NoOutput(failed);
        return ShapeOfEndpoint(endpoint.Get());
    }

    // Windows names a stream by its program; `name` is not shown.
    parlaro::ResultWith<std::unique_ptr<OutputStream>> OpenOutput(
        const std::string& /*name*/, const std::string& output, const OutputShape& shape) override {
        HRESULT failed = S_OK;
        const ComPtr<IMMDevice> endpoint = FindEndpoint(eRender, output, &failed);
        if (endpoint == nullptr) return NoOutput(failed);
        return OpenWasapiOutput(endpoint.Get(), shape);
    }
};

}  // namespace

parlaro::ResultWith<std::unique_ptr<SoundServer>> SoundServer::Connect(
    const char* /*client_name*/) {
    UseComOnThisThread();
    ComPtr<IMMDeviceEnumerator> endpoints;
    const HRESULT made = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          IID_PPV_ARGS(&endpoints));
    if (FAILED(made)) {
        return parlaro::Result::Failed(
            parlaro::Failure::NoAudio,
            "The sound system cannot be reached (" + AudioErrorText(made) + ").");
    }
    return std::unique_ptr<SoundServer>(std::make_unique<WasapiServer>());
}

}  // namespace media
