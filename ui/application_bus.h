// application_bus.h: the program on the session bus, in the desktop's own
// terms: it owns its application ID and answers org.freedesktop.Application,
// so `gapplication action ID play-preset 3` plays preset 3 and a desktop's
// launcher can bring its window forward.
#ifndef PARLARO_UI_APPLICATION_BUS_H
#define PARLARO_UI_APPLICATION_BUS_H

#include <functional>

#include "announcer/announcer.h"

// What the bus's methods do; both run on the GUI thread.
struct ApplicationActions {
    std::function<void()> activate;
    std::function<void(announcer::OutsideCall)> call;
};

// Asks for the application ID on the session bus and serves it for the rest
// of the process's life. Nothing waits for the bus: a second program (in
// another folder) or a desktop without a session bus just goes without.
void ServeApplicationOnBus(ApplicationActions actions);

#endif  // PARLARO_UI_APPLICATION_BUS_H
