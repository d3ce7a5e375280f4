#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop_harness.h"

// GTK is started only where there is a display: the notification tests that
// run without one need nothing but GLib.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    velm::tray_e2e::remember_main_thread();
    gtk_init_check(&argc, &argv);
    return RUN_ALL_TESTS();
}
