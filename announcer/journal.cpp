// journal.cpp: the log, through GLib's journald writer: structured fields
// under the identifier "parlaro", or one line on standard error when no
// journal takes it.
#include "announcer/journal.h"

#include <glib.h>

#include <cstdio>

namespace announcer {

void Journal(Event event, const std::string& what, const std::string& caller,
             const std::string& why) {
    const char* name = event == Event::Started ? "started"
                       : event == Event::Ended ? "ended"
                                               : "failed";
    std::string message = what + " " + name + " (from the " + caller + ")";
    message += why.empty() ? "." : ": " + why;
    const GLogLevelFlags level = event == Event::Failed ? G_LOG_LEVEL_WARNING : G_LOG_LEVEL_INFO;
    const char* priority = event == Event::Failed ? "4" : "6";
    const GLogField fields[] = {
        {"MESSAGE", message.c_str(), -1},           {"PRIORITY", priority, -1},
        {"SYSLOG_IDENTIFIER", "parlaro", -1},       {"PARLARO_EVENT", name, -1},
        {"PARLARO_ANNOUNCEMENT", what.c_str(), -1}, {"PARLARO_CALLER", caller.c_str(), -1},
    };
    if (g_log_writer_journald(level, fields, G_N_ELEMENTS(fields), nullptr) ==
        G_LOG_WRITER_HANDLED) {
        return;
    }
    std::fprintf(stderr, "parlaro: %s\n", message.c_str());
}

}  // namespace announcer
