// Decides how loud an announcement's message goes out: its parts are
// measured on a thread of their own while the first chime plays, and the
// message is brought to the chimes' loudness.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace media {

class Levelling {
public:
    // Opens the three files: what is put under their names meanwhile does
    // not change what is measured.
    Levelling(std::string first_chime, std::string message, std::string second_chime);
    ~Levelling();  // stops a measurement still running
    Levelling(const Levelling&) = delete;
    Levelling& operator=(const Levelling&) = delete;

    // Starts measuring, on a thread of its own at a lower priority than the
    // sound's; once is enough.
    void Start();

    // The message's gain in dB, waiting for the measurement until
    // `deadline`: 0 (the message as recorded) when it is not there by then,
    // so that levelling never holds the sound up.
    double GainDb(std::chrono::steady_clock::time_point deadline);
    // Whether the message clipped at the microphone; false until measured.
    bool Clipped();

private:
    void Measure();

    // Opened here, closed once the measuring thread has ended; -1: no file.
    int first_chime_ = -1, message_ = -1, second_chime_ = -1;
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::condition_variable measured_;
    bool done_ = false;     // under mutex_
    double gain_db_ = 0;    // under mutex_, once done_
    bool clipped_ = false;  // under mutex_, once done_
    std::thread thread_;
};

}  // namespace media
