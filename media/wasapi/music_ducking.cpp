// Other playback is not lowered on Windows yet. Lowering it means walking
// the endpoint's audio sessions (IAudioSessionManager2::GetSessionEnumerator)
// and setting each one's volume; Wine 8.0, where this back-end is tested,
// answers that call with E_NOTIMPL, so such a ducking could not be tested
// here. Lower() says so; a ducking that cannot be done never stops an
// announcement.
#include "internal/music_ducking.h"

namespace media {

namespace {

class NoMusicDucking final : public MusicDucking {
public:
    parlaro::Result Lower() override {
        return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                       "Other playback cannot be lowered on Windows.");
    }
    void Restore() override {}
    void Prepare() override {}
};

}  // namespace

std::unique_ptr<MusicDucking> MusicDucking::Make() {
    return std::make_unique<NoMusicDucking>();
}

}  // namespace media
