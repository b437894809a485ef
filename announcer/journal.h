// journal.h: a log of what went out, so that `journalctl --user -t parlaro`
// answers "what was paged today?": each announcement's start and end, with
// who asked for it, and each failure. It goes to the systemd journal, or to
// standard error where there is none.
#ifndef PARLARO_ANNOUNCER_JOURNAL_H
#define PARLARO_ANNOUNCER_JOURNAL_H

#include <string>

namespace announcer {

enum class Event { Started, Ended, Failed };

// `what`: "Announcement #3" or "the instant announcement"; `caller`:
// "window", "command line", "bus", "timer"; `why`: for a failure.
void Journal(Event event, const std::string& what, const std::string& caller,
             const std::string& why = "");

}  // namespace announcer

#endif  // PARLARO_ANNOUNCER_JOURNAL_H
