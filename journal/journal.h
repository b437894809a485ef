// journal.h: a log of what went out, so that `journalctl --user -t parlaro`
// answers "what was paged today?": each announcement's start and end, with
// who asked for it, and each failure or refused call. It goes to the
// systemd journal, or to standard error where there is none.
#ifndef PARLARO_JOURNAL_JOURNAL_H
#define PARLARO_JOURNAL_JOURNAL_H

#include <string>

namespace journal {

enum class Event { Started, Ended, Failed };

// `what`: "Announcement #3", "The instant announcement" or the call that
// was refused; `caller`: "window", "command line", "bus", "timer";
// `detail`: why it failed, or, for an announcement that went out, what the
// operator was told beside it (a room that missed it, a chime left out).
void Journal(Event event, const std::string& what, const std::string& caller,
             const std::string& detail = "");

// The same without the line on standard error where no journal takes it,
// for a caller that says the sentence there itself; whether it was logged.
bool JournalIfThere(Event event, const std::string& what, const std::string& caller,
                    const std::string& detail = "");

// Whether standard error is the journal's own stream (a systemd service's),
// so that what was logged need not be said there again.
bool StandardErrorIsJournal();

}  // namespace journal

#endif  // PARLARO_JOURNAL_JOURNAL_H
