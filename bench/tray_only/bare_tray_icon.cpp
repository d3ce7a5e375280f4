// The baseline of the tray-only benchmark: a bare GTK 3 program that shows
// one tray icon (a GtkStatusIcon with the program's 32 px icon) and nothing else.
// argv[1]: the icon's PNG file.

#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    GtkStatusIcon* icon = gtk_status_icon_new_from_file(argv[1]);
    gtk_status_icon_set_tooltip_text(icon, "bare tray icon");
    gtk_main();
    g_object_unref(icon);
    return 0;
}
