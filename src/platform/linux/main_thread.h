#pragma once

// The GTK main thread: remembering which thread it is, queueing work for it,
// and running a call there while the caller waits.

#include <functional>

namespace velm::gtk_host {

// Called once, by the thread that will run the event loop.
void mark_main_thread();
bool on_main_thread();

// Queues a task on the main loop and returns at once. A task that throws is
// dropped there; tasks still queued when the loop ends never run.
void post_to_main_loop(std::function<void()> task);

// Runs the call on the main thread and waits for it; inline on the main thread.
void run_on_main_loop(const std::function<void()>& call);

}  // namespace velm::gtk_host
