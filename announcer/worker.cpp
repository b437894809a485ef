// worker.cpp: one job at a time on a thread of its own.
#include "announcer/worker.h"

#include <utility>

namespace announcer {

Worker::Worker(Post post) : post_(std::move(post)) {}

Worker::~Worker() {
    if (thread_.joinable()) thread_.join();
}

void Worker::Start(Job job) {
    // The job before has posted its outcome and is ending, if it has not.
    if (thread_.joinable()) thread_.join();
    running_ = true;
    thread_ = std::thread([this, job = std::move(job)] {
        Outcome outcome = job();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outcome_ = std::move(outcome);
        }
        post_([this] { Deliver(); });
    });
}

void Worker::Finish() {
    while (thread_.joinable()) {
        thread_.join();
        Deliver();  // may start the next job
    }
}

void Worker::Deliver() {
    Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome.swap(outcome_);
    }
    if (!outcome) return;
    running_ = false;
    outcome();
}

}  // namespace announcer
