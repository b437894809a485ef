// wx_test_support.h: small helpers for tests that drive real wx windows.
#ifndef PARLARO_TESTS_WX_TEST_SUPPORT_H
#define PARLARO_TESTS_WX_TEST_SUPPORT_H

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>

// Runs the event loop until `done` holds or `limit` passes; returns `done()`.
inline bool PumpEventsUntil(const std::function<bool()>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return done();
}

// Runs the event loop for a while, so the window manager and GTK settle.
inline void PumpEventsFor(std::chrono::milliseconds span) {
    PumpEventsUntil([] { return false; }, span);
}

#endif  // PARLARO_TESTS_WX_TEST_SUPPORT_H
