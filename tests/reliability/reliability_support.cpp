// reliability_support.cpp: the shared helpers of the reliability tests.
#include "reliability_support.h"

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

int CountFromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

namespace {

// The length the "data" chunk of a WAVE file declares, or -1 if it has none.
long long DataChunkBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::string(riff, 4) != "RIFF" || std::string(riff + 8, 4) != "WAVE")
        return -1;
    unsigned char header[8];
    while (in.read(reinterpret_cast<char*>(header), 8)) {
        const uint32_t size =
            header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
        if (std::string(reinterpret_cast<char*>(header), 4) == "data") return size;
        in.seekg(size + (size & 1), std::ios::cur);
    }
    return -1;
}

}  // namespace

testing::AssertionResult WholeWave(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return testing::AssertionFailure() << path << ": libsndfile: " << sf_strerror(nullptr);
    }
    sf_close(file);
    const long long data = DataChunkBytes(path);
    const long long needed = info.frames * info.channels * 2;
    if (data != needed) {
        return testing::AssertionFailure()
               << path << ": data chunk of " << data << " bytes, its frames need " << needed;
    }
    if (static_cast<long long>(fs::file_size(path)) < 44 + data) {
        return testing::AssertionFailure() << path << ": shorter than its data chunk";
    }
    return testing::AssertionSuccess();
}

size_t OpenFileCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

size_t ThreadCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

class ErrorLogCapture::Target : public wxLog {
public:
    std::vector<std::string> errors;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
        if (level <= wxLOG_Warning) errors.push_back(text.ToStdString());
    }
};

ErrorLogCapture::ErrorLogCapture() : target_(new Target) {
    wxLog::GetActiveTarget();  // the program's own target, made now if not yet
    chain_ = new wxLogChain(target_);
}

ErrorLogCapture::~ErrorLogCapture() {
    delete chain_;  // puts the program's target back and deletes ours
}

std::vector<std::string> ErrorLogCapture::Errors() const {
    return target_->errors;
}
