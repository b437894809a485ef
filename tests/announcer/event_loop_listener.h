// event_loop_listener.h: stands in for the window's event loop. What the
// announcer hands it to run later (its worker's outcomes, its timers) runs
// when the test turns the loop, on the test's thread, as on the GUI thread.
#ifndef PARLARO_TESTS_ANNOUNCER_EVENT_LOOP_LISTENER_H
#define PARLARO_TESTS_ANNOUNCER_EVENT_LOOP_LISTENER_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "announcer/announcer.h"

class EventLoopListener : public announcer::Listener {
public:
    using Clock = std::chrono::steady_clock;

    void Post(std::function<void()> task) override {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(task));
    }
    void After(int milliseconds, std::function<void()> task) override {
        EXPECT_FALSE(timer_) << "a second wait while one was set";
        timer_ = std::move(task);
        timerAt_ = Clock::now() + std::chrono::milliseconds(milliseconds);
    }

    // Runs what is due now, once.
    void Turn() {
        std::deque<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            due.swap(posted_);
        }
        if (timer_ && Clock::now() >= timerAt_) {
            std::function<void()> task;
            task.swap(timer_);
            due.push_back(std::move(task));
        }
        for (const std::function<void()>& task : due) task();
    }

    // Turns the loop every 5 ms until `announcer` is no longer busy, with
    // WhileBusy at each turn before it, as the window's other events would
    // come. A minute at most: a step that never ends fails the test.
    void RunUntilIdle(announcer::Announcer& announcer) {
        const auto limit = Clock::now() + std::chrono::minutes(1);
        while (announcer.busy()) {
            if (Clock::now() > limit) {
                ADD_FAILURE() << "the announcer was still busy after a minute";
                return;
            }
            WhileBusy(announcer);
            usleep(5 * 1000);
            Turn();
        }
    }

protected:
    virtual void WhileBusy(announcer::Announcer&) {}

private:
    std::mutex mutex_;  // the worker posts from its own thread
    std::deque<std::function<void()>> posted_;
    std::function<void()> timer_;
    Clock::time_point timerAt_;
};

#endif  // PARLARO_TESTS_ANNOUNCER_EVENT_LOOP_LISTENER_H
