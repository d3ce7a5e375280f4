#pragma once

// The switch "Notify me about updates": the startup entry, the tray icon, the
// preference and the update timer, switched on or off together.
//
// The page sends one set_notify per toggle without waiting for the previous
// answer, so jobs can overlap. They run one at a time, in the order in which
// the calls reached dispatch_command: each call takes a place in line on the
// main thread (in the run state's notify_switches line), and its job waits
// for its turn on its own thread. So the last toggle always decides, and no
// two jobs interleave their steps.

#include "common/result.h"
#include "common/turn_line.h"
#include "platform/app_handle.h"
#include "platform/page_call.h"
#include "platform/services.h"

namespace velm {

// Switches notifications on or off. Blocks (registry, tray on the main
// thread, prefs.json): call it on a job's thread, never on the main thread.
// The first failing step ends it with its text; on, a tray that can't be
// made takes the startup entry away again.
[[nodiscard]] Status set_notify_job(const AppHandle& app, const Services& services, bool on);

// The task of one call: reads "on", waits for its place's turn, runs the job.
[[nodiscard]] PageAnswer set_notify_command(const AppHandle& app, const Services& services, const PageCall& call,
                                            const TurnLine::Place& place);

}  // namespace velm
