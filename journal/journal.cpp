// journal.cpp: the log, through GLib's journald writer: structured fields
// under the identifier "parlaro", or one line on standard error when no
// journal takes it.
#include "journal/journal.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>

namespace journal {

namespace {

// What a caller sent may end up in a line of the fallback log: it must not
// start lines of its own there.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return text;
}

// The entry as one line, and whether the journal took it.
bool WriteEntry(Event event, const std::string& what, const std::string& caller,
                const std::string& detail, std::string* message_out) {
    const bool failed = event == Event::Failed;
    const char* name = event == Event::Started ? "started"
                       : event == Event::Ended ? "ended"
                                               : "failed";
    std::string message = what + " " + name + " (from the " + caller + ")";
    if (detail.empty()) {
        message += ".";
    } else if (failed) {
        message += ": " + detail;
    } else {
        message += ". Note: " + detail;
    }
    // A note is worth a look, not an alarm: it went out.
    const GLogLevelFlags level = failed           ? G_LOG_LEVEL_WARNING
                                 : detail.empty() ? G_LOG_LEVEL_INFO
                                                  : G_LOG_LEVEL_MESSAGE;
    const char* priority = failed ? "4" : detail.empty() ? "6" : "5";
    const GLogField fields[] = {
        {"MESSAGE", message.c_str(), -1},
        {"PRIORITY", priority, -1},
        {"SYSLOG_IDENTIFIER", "parlaro", -1},
        {"PARLARO_EVENT", name, -1},
        {"PARLARO_ANNOUNCEMENT", what.c_str(), -1},
        {"PARLARO_CALLER", caller.c_str(), -1},
        {failed ? "PARLARO_REASON" : "PARLARO_NOTE", detail.c_str(), -1},
    };
    const gsize count = G_N_ELEMENTS(fields) - (detail.empty() ? 1 : 0);
    *message_out = message;
    return g_log_writer_journald(level, fields, count, nullptr) == G_LOG_WRITER_HANDLED;
}

}  // namespace

void Journal(Event event, const std::string& what, const std::string& caller,
             const std::string& detail) {
    std::string message;
    if (!WriteEntry(event, what, caller, detail, &message)) {
        std::fprintf(stderr, "parlaro: %s\n", OneLine(message).c_str());
    }
}

bool JournalIfThere(Event event, const std::string& what, const std::string& caller,
                    const std::string& detail) {
    std::string message;
    return WriteEntry(event, what, caller, detail, &message);
}

bool StandardErrorIsJournal() {
    return g_log_writer_is_journald(STDERR_FILENO);
}

}  // namespace journal
