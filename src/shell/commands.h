#pragma once

// The page's ten commands. dispatch_command runs on the main thread: the five
// quick ones run there to their end; the five that may take long are moved
// into a job of their own and answered from there.

#include "platform/app_handle.h"
#include "platform/page_call.h"
#include "platform/services.h"
#include "shell/velm_state.h"

namespace velm {

// True when the name is one of the ten (the call is then answered exactly
// once); false leaves the call to the shell.
bool dispatch_command(const AppHandle& app, const Services& services, const VelmState& state, const PageCall& call);

}  // namespace velm
