// outcome.h: what a caller from outside hears back, whichever way it came
// (the command line, a later start, the session bus, a timer): whether it
// was done, and a sentence saying what was done or why not. The announcer
// makes it, and it goes unchanged to the bus's reply, the folder socket's
// answer line, the asking start and its exit status.
#ifndef PARLARO_FOLDER_OUTCOME_H
#define PARLARO_FOLDER_OUTCOME_H

#include <string>
#include <utility>

namespace folder {

struct Outcome {
    enum class Kind {
        Done,      // carried out; `text` says what was done
        Refused,   // the program could not or would not do it; `text` says why
        BadUsage,  // the request itself makes no sense; `text` says why
    };
    Kind kind = Kind::Done;
    std::string text;

    bool done() const { return kind == Kind::Done; }

    static Outcome Done(std::string text) { return {Kind::Done, std::move(text)}; }
    static Outcome Refused(std::string why) { return {Kind::Refused, std::move(why)}; }
    static Outcome BadUsage(std::string why) { return {Kind::BadUsage, std::move(why)}; }
};

// The exit status of a start that carried a request: 0 done, 1 refused or
// failed, 2 bad usage (as --help says).
inline int ExitStatus(const Outcome& outcome) {
    switch (outcome.kind) {
        case Outcome::Kind::Done:
            return 0;
        case Outcome::Kind::Refused:
            return 1;
        case Outcome::Kind::BadUsage:
            return 2;
    }
    return 1;
}

}  // namespace folder

#endif  // PARLARO_FOLDER_OUTCOME_H
