// What every WASAPI stream here needs: COM on the calling thread, the
// system's audio endpoints, an audio client on one of them, and plain words
// for what went wrong.
#pragma once

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>
#include <wrl/client.h>

#include <string>

namespace media {

using Microsoft::WRL::ComPtr;

// Joins the calling thread to COM's multithreaded apartment, once, until the
// thread ends. A thread already in a single-threaded apartment (a window's)
// stays there: the audio objects may be called from any apartment.
void UseComOnThisThread();

// The endpoint `id` of `flow`, or the default one when `id` is empty; null,
// with the reason in `failed`, when there is none or it is not active.
ComPtr<IMMDevice> FindEndpoint(EDataFlow flow, const std::string& id, HRESULT* failed);

// An audio client on `endpoint`, not yet initialised; null with the reason
// in `failed`.
ComPtr<IAudioClient> ActivateClient(IMMDevice* endpoint, HRESULT* failed);

// The sound system's failure `result` in plain words, for a sentence.
std::string AudioErrorText(HRESULT result);

// Whether `result` says there is no such device. A default endpoint whose
// streams cannot be made stands for none: Wine keeps one when its sound
// server has no device, and it fails so.
bool MeansNoDevice(HRESULT result);

// Whether `result` says the endpoint went away (or the audio service did).
bool EndpointLost(HRESULT result);

}  // namespace media
