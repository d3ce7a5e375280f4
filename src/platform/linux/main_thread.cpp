/*
 * Records which thread runs the event loop in an atomic, and moves work onto that thread through
 * GLib idle sources on the default context. post_to_main_loop boxes each task on the heap;
 * run_posted_task runs it once, and delete_posted_task frees it when the source is removed.
 * run_on_main_loop builds on posting and blocks the caller until the task sets a shared flag.
 * mark_main_thread must run first, or on_main_thread is false on every thread.
 */
#include "platform/linux/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <glib.h>

#include "common/fault.h"

namespace velm::gtk_host {

namespace {

// A default-constructed id matches no running thread.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_posted_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    try {
        (*task)();
    } catch (...) {
        end_on_fault("a task on the main thread");
    }
    return G_SOURCE_REMOVE;
}

void delete_posted_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main_loop(std::function<void()> task) {
    auto* heap_task = new std::function<void()>(std::move(task));
    // g_idle_add_full attaches to the default context, which the main loop runs; safe from any thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_task, heap_task, delete_posted_task);
}

void run_on_main_loop(const std::function<void()>& call) {
    if (on_main_thread()) {
        call();
        return;
    }
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
    };
    auto waiter = std::make_shared<Waiter>();
    // Capturing call by reference holds because the caller stays blocked until done is set; the
    // shared waiter keeps the mutex alive until the lock guard releases it.
    post_to_main_loop([&call, waiter] {
        call();
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
        waiter->done_signal.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    waiter->done_signal.wait(lock, [&] { return waiter->done; });
}

}  // namespace velm::gtk_host
