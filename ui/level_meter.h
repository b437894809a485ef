// level_meter.h: a thin bar under the status line that shows the
// microphone's level while a recording runs, in dBFS from -60 to 0, with a
// red mark at its right end for a second after a sample reached full scale.
// It is there only while recording. It is drawn on the window itself, not a
// control of its own: the layout keeps its five controls, and screen readers
// are not told of its changes.
#ifndef PARLARO_UI_LEVEL_METER_H
#define PARLARO_UI_LEVEL_METER_H

#include <wx/gdicmn.h>

#include <chrono>

class wxWindow;
class wxGraphicsContext;
class wxPaintEvent;

class LevelMeter {
public:
    // Drawn at `area` of `host`'s client area, clear of its controls; hidden
    // until Follow(true).
    LevelMeter(wxWindow* host, const wxRect& area);
    ~LevelMeter();
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    // Shows the meter and reads the level 10 times a second, or hides it.
    void Follow(bool recording);

    static constexpr double kFloorDb = -60;

private:
    void OnPaint(wxPaintEvent& event);
    bool CanDrawNow() const;
    void OnTick();
    void Draw(wxGraphicsContext& gc) const;

    wxWindow* host_;
    wxRect area_;
    bool shown_ = false;
    unsigned ticks_ = 0;  // the GLib timer while shown
    // What the strip shows: where the level ends, and the clip mark.
    struct Look {
        int end = 0;
        bool clipped = false;
        bool operator==(const Look& other) const {
            return end == other.end && clipped == other.clipped;
        }
    };
    Look drawn_;
    double peak_ = 0;
    std::chrono::steady_clock::time_point clippedUntil_{};
};

#endif  // PARLARO_UI_LEVEL_METER_H
