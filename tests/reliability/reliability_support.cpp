// reliability_support.cpp: the shared helpers of the reliability tests.
#include "reliability_support.h"

#include <filesystem>
#include <iterator>

namespace fs = std::filesystem;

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
