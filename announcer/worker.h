// worker.h: the announcer's thread for what blocks (paging the rooms,
// playing an announcement): one job at a time, its outcome handed back to
// the GUI thread, so that the window never waits for it.
//
// Threads: Start, Finish and the destructor on the GUI thread; a job runs
// on the worker's own thread and may touch no toolkit.
#ifndef PARLARO_ANNOUNCER_WORKER_H
#define PARLARO_ANNOUNCER_WORKER_H

#include <functional>
#include <mutex>
#include <thread>

namespace announcer {

class Worker {
public:
    // What is to be done on the GUI thread once a job has ended.
    using Outcome = std::function<void()>;
    // Runs on the worker's thread; returns what is then to be done.
    using Job = std::function<Outcome()>;
    // Runs a task on the GUI thread from its event loop; any thread calls it.
    using Post = std::function<void(std::function<void()>)>;

    // `post` drops a task whose worker has gone by the time it would run.
    explicit Worker(Post post);
    // Waits for a job still running: whoever ends it stops it first.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts `job`; its outcome is posted to the GUI thread as it ends. The
    // job before has ended (its outcome is what starts this one, if any).
    void Start(Job job);
    // Waits for the job under way, and the jobs its outcomes start, and does
    // their outcomes now rather than from the event loop.
    void Finish();
    // From the start of a job until its outcome has been done.
    bool running() const { return running_; }

private:
    // Does the outcome that the job left, unless Finish did it already.
    void Deliver();

    const Post post_;
    std::thread thread_;
    bool running_ = false;
    std::mutex mutex_;  // guards outcome_, which the job's thread sets
    Outcome outcome_;
};

}  // namespace announcer

#endif  // PARLARO_ANNOUNCER_WORKER_H
