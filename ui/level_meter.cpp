// level_meter.cpp: the microphone's level drawn under the status line.
#include "ui/level_meter.h"

#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/window.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "media/input_level.h"

namespace {

// Ten looks a second follow speech, and each costs a wake-up of the
// window's thread, its largest cost while recording (docs/benchmarks.md).
constexpr int kTickMs = 100;
constexpr auto kClipShown = std::chrono::seconds(1);
// Speech peaks well below full scale: above -12 dBFS is loud, above -3 near
// clipping.
constexpr double kLoudDb = -12;
constexpr double kNearClipDb = -3;

const wxColour kQuiet(0x2E, 0xA0, 0x43);
const wxColour kLoud(0xE6, 0xB8, 0x00);
const wxColour kNearClip(0xE0, 0x6C, 0x00);
const wxColour kClipped(0xFF, 0x00, 0x00);
const wxColour kTrack(0x50, 0x50, 0x50);

// Where `db` falls along a bar of `width` pixels.
int Position(double db, int width) {
    const double fraction = (db - LevelMeter::kFloorDb) / -LevelMeter::kFloorDb;
    return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * width));
}

double Db(double peak) {
    return peak > 0 ? 20 * std::log10(peak) : LevelMeter::kFloorDb;
}

// The clip mark takes the strip's last part; the level bar the rest.
int Mark(int width) {
    return std::max(3, width / 12);
}
int Bar(int width) {
    return width - Mark(width) - 1;
}

}  // namespace

LevelMeter::LevelMeter(wxWindow* host, const wxRect& area) : host_(host), area_(area) {
    host_->Bind(wxEVT_PAINT, &LevelMeter::OnPaint, this);
}

LevelMeter::~LevelMeter() {
    if (ticks_ != 0) g_source_remove(ticks_);
    host_->Unbind(wxEVT_PAINT, &LevelMeter::OnPaint, this);
}

void LevelMeter::Follow(bool recording) {
    if (recording == shown_) return;
    peak_ = 0;
    clippedUntil_ = {};
    drawn_ = {};
    static_cast<void>(media::ReadInputLevel());  // forget a clip from before
    shown_ = recording;
    host_->RefreshRect(area_);
    if (recording) {
        // GLib's timer rather than a wxTimer: after each of its ticks
        // wxWidgets runs its idle round through every control of the window,
        // which cost as much as the look at the level itself.
        ticks_ = g_timeout_add(
            kTickMs,
            [](gpointer meter) {
                static_cast<LevelMeter*>(meter)->OnTick();
                return G_SOURCE_CONTINUE;
            },
            this);
    } else {
        g_source_remove(ticks_);
        ticks_ = 0;
    }
}

void LevelMeter::OnTick() {
    const media::InputLevel level = media::ReadInputLevel();
    const auto now = std::chrono::steady_clock::now();
    if (level.clipped) clippedUntil_ = now + kClipShown;
    peak_ = level.peak;
    // Drawn again only when a pixel would change: a steady level costs nothing.
    const Look look{Position(Db(peak_), Bar(area_.width)), now < clippedUntil_};
    if (look == drawn_) return;
    drawn_ = look;
    // Straight onto the window, and not through a wxClientDC: a repaint
    // through the toolkit cost the window's thread three times as much, and
    // a wxClientDC asks GTK for the window's theme colours each time, which
    // cost twice the drawing itself (docs/benchmarks.md).
    if (!CanDrawNow()) return;
    const std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(host_));
    if (gc) Draw(*gc);
}

bool LevelMeter::CanDrawNow() const {
    // A window without its drawing surface yet (not on screen, or GTK has
    // not made it) gets the level at its next paint.
    if (!host_->IsShownOnScreen()) return false;
#ifdef __WXGTK__
    if (host_->GTKGetDrawingWindow() == nullptr) return false;
#endif
    return true;
}

void LevelMeter::OnPaint(wxPaintEvent& event) {
    event.Skip();
    if (!shown_) return;
    wxPaintDC dc(host_);
    const std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc) Draw(*gc);
}

void LevelMeter::Draw(wxGraphicsContext& gc) const {
    gc.Translate(area_.x, area_.y);
    const wxSize size = area_.GetSize();
    const int mark = Mark(size.x);
    const int bar = Bar(size.x);
    const auto fill = [&gc, &size](const wxColour& colour, int from, int to) {
        if (to <= from) return;
        gc.SetBrush(wxBrush(colour));
        gc.DrawRectangle(from, 0, to - from, size.y);
    };
    gc.SetPen(*wxTRANSPARENT_PEN);
    fill(kTrack, 0, size.x);

    const double db = Db(peak_);
    const int quietEnd = Position(std::min(db, kLoudDb), bar);
    const int loudEnd = Position(std::min(db, kNearClipDb), bar);
    const int end = Position(db, bar);
    fill(kQuiet, 0, quietEnd);
    fill(kLoud, quietEnd, loudEnd);
    fill(kNearClip, loudEnd, end);
    if (drawn_.clipped) fill(kClipped, size.x - mark, size.x);
}
