// COM, the endpoints and their errors for the WASAPI back-end.
#include "audio_endpoint.h"

#include "windows/wide_text.h"

#include <cstdio>

namespace media {

namespace {

// Leaves COM when its thread ends, if it joined.
struct ComMembership {
    bool joined = false;
    ~ComMembership() {
        // CoUninitialize must pair with a successful CoInitializeEx; a call without one would undo
        // a membership that other code on the thread holds.
        if (joined) CoUninitialize();
    }
};

}  // namespace

void UseComOnThisThread() {
    thread_local ComMembership membership;
    thread_local bool asked = false;
    if (asked) return;
    // Set before the attempt, so a thread that COM refuses is not asked again on later calls.
    asked = true;
    // S_FALSE, for a thread already in this apartment, also counts as joined and needs its own
    // CoUninitialize. RPC_E_CHANGED_MODE, from a single-threaded one, leaves `joined` false.
    membership.joined = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

ComPtr<IMMDevice> FindEndpoint(EDataFlow flow, const std::string& id, HRESULT* failed) {
    UseComOnThisThread();
    ComPtr<IMMDeviceEnumerator> endpoints;
    *failed = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               IID_PPV_ARGS(&endpoints));
    if (FAILED(*failed)) return nullptr;
    // The temporary from WideText lives until the whole statement ends, so its c_str() stays valid
    // during GetDevice.
    ComPtr<IMMDevice> endpoint;
    *failed = id.empty() ? endpoints->GetDefaultAudioEndpoint(flow, eConsole, &endpoint)
                         : endpoints->GetDevice(WideText(id).c_str(), &endpoint);
    if (FAILED(*failed)) return nullptr;
    DWORD state = 0;
    *failed = endpoint->GetState(&state);
    if (FAILED(*failed)) return nullptr;
    // GetDevice also finds endpoints that are disabled or unplugged. Reporting E_NOTFOUND for them
    // makes MeansNoDevice true, so callers word both cases alike.
    if (state != DEVICE_STATE_ACTIVE) {
        *failed = E_NOTFOUND;
        return nullptr;
    }
    return endpoint;
}

ComPtr<IAudioClient> ActivateClient(IMMDevice* endpoint, HRESULT* failed) {
    ComPtr<IAudioClient> client;
    *failed = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                 reinterpret_cast<void**>(client.GetAddressOf()));
    if (FAILED(*failed)) return nullptr;
    return client;
}

std::string AudioErrorText(HRESULT result) {
    // Tested first, so both codes of MeansNoDevice get this text and need no case below.
    if (MeansNoDevice(result)) return "there is no such device";
    switch (result) {
        case AUDCLNT_E_DEVICE_INVALIDATED:
            return "the device went away";
        case AUDCLNT_E_DEVICE_IN_USE:
            return "the device is in use by another program";
        case AUDCLNT_E_UNSUPPORTED_FORMAT:
            return "the device does not take this sound format";
        case AUDCLNT_E_SERVICE_NOT_RUNNING:
            return "Windows' audio service is not running";
        case REGDB_E_CLASSNOTREG:
            return "Windows' audio service is not installed";
        default:
            break;
    }
    // The longest text is 16 characters and the terminator: E_FAIL gives "error 0x80004005".
    char code[32];
    std::snprintf(code, sizeof code, "error 0x%08lX", static_cast<unsigned long>(result));
    return code;
}

bool MeansNoDevice(HRESULT result) {
    // E_NOTFOUND is also what FindEndpoint sets for an endpoint that is not active.
    return result == E_NOTFOUND || result == AUDCLNT_E_ENDPOINT_CREATE_FAILED;
}

bool EndpointLost(HRESULT result) {
    return result == AUDCLNT_E_DEVICE_INVALIDATED || result == AUDCLNT_E_SERVICE_NOT_RUNNING;
}

}  // namespace media
