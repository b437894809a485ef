// The outcome of a call: whether it worked, and if not, what kind of
// failure it was (for callers that act on it) and why, in one sentence an
// operator can read. A call that worked may still carry a note worth telling.
// The one way every part of the program reports failure, at its face and
// inside it: a call that makes something returns a ResultWith<T>, the same
// with the thing.
// The kind is set where the failure happens; a result ignored on purpose
// says why beside the call. Plain values: any thread may hold and copy them.
#pragma once

#include <string>
#include <utility>

namespace parlaro {

enum class Failure {
    None,
    Stopped,     // the caller asked for it to stop
    NoAudio,     // no sound system, device or server to use
    DeviceLost,  // the device or sound server went away meanwhile
    BadFile,     // a file that cannot be opened, read or played
    Disk,        // a file or folder that cannot be written
    Usage,       // a call or command that makes no sense now
};

struct FailedResult;

struct Result {
    Failure failure = Failure::None;
    std::string error;  // why it failed; empty when it worked
    std::string note;   // something still worth telling when it worked

    bool ok() const { return failure == Failure::None; }

    // `failure` is never Failure::None here.
    static FailedResult Failed(Failure failure, std::string error);
    static Result Noted(std::string note) {
        Result result;
        result.note = std::move(note);
        return result;
    }
};

// A Result that is a failure, as Result::Failed makes it: the one kind of
// Result that a ResultWith<T> takes without being asked.
struct FailedResult : Result {
private:
    friend struct Result;
    FailedResult() = default;
};

inline FailedResult Result::Failed(Failure failure, std::string error) {
    FailedResult result;
    result.failure = failure;
    result.error = std::move(error);
    return result;
}

// A Result and, when it worked, what the call made (left as constructed
// when it failed). A failure converts to it; any other Result only when
// asked by name, since a Result that worked would make one holding nothing.
template <typename T>
struct ResultWith : Result {
    ResultWith(FailedResult failed) : Result(std::move(failed)) {}
    explicit ResultWith(Result result) : Result(std::move(result)) {}
    ResultWith(T made) : value(std::move(made)) {}

    T value{};
};

}  // namespace parlaro
