#pragma once

// The install job: downloads one published release into the downloads
// folder, makes sure it came from an allowed place and is exactly the
// published file (size and SHA-256), and starts it with the desktop's default
// action, reporting its course as "velm://progress" events.

#include <filesystem>
#include <string>

#include "catalog/app_list.h"
#include "common/result.h"
#include "download/running_installs.h"
#include "platform/app_handle.h"
#include "platform/http_client.h"

namespace velm {

enum class InstallOutcome {
    Started,    // the installer was started
    Cancelled,  // the download was cancelled
};

// Blocks for the whole download: run it on a thread of its own. At most one
// install per id runs at a time (a second one is refused with "That install is
// already in progress." and sends no event); installs of different ids run at
// once. `installs` is where cancel_install finds this job's cancel flag; the
// caller keeps it (and `app`) alive for the call. Never throws: every failure
// is the answer text, which the "failed" event carries too.
[[nodiscard]] Result<InstallOutcome> run_install(App& app, RunningInstalls& installs, const std::string& id,
                                                 const ReleaseInfo& release, const HttpClientFactory& make_client,
                                                 const std::filesystem::path& data_dir);

}  // namespace velm
