#pragma once

// Desktop notifications through the session's notification service
// (libnotify over D-Bus), for App::show_notification.
//
// The title goes out as plain text, which is what the notification protocol
// makes of a summary. The body is escaped when the server says it reads
// markup in bodies, so "<b>" or "&" in it is shown as written. A click on the
// notification (its "default" action) runs the notification's on_click on the main
// thread, the one running GLib's default main context. A shown notification
// is kept alive, with its click handler, until the server reports it closed.
//
// Threading: show may be called from any thread; calls are serialised. It
// blocks for the D-Bus round trips, including the start of a service that
// D-Bus launches on demand.

#include <string>
#include <utility>

#include "common/result.h"
#include "platform/app_handle.h"

namespace velm::gtk_host {

class DesktopNotifier {
public:
    // The name the notifications go out under, which their click action names too.
    explicit DesktopNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Fails with the service's own message, e.g. when no notification
    // service runs or can be started.
    [[nodiscard]] Status show(NotificationSpec spec);

private:
    std::string app_name_;
};

}  // namespace velm::gtk_host
