// Reads a login entry as the desktops do, with GLib's own key-file reader:
// prints each key of its [Desktop Entry] group as "key=value" (the value as
// written; translations for every locale too) and exits 0, or prints GLib's
// error and exits 1.
//
// Usage: velm_key_file_reader <entry file>

#include <glib.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gchar* text = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(argv[1], &text, &length, &error)) {
        std::printf("%s\n", error->message);
        return 1;
    }
    GKeyFile* file = g_key_file_new();
    const gboolean loaded = g_key_file_load_from_data(file, text, length, G_KEY_FILE_KEEP_TRANSLATIONS, &error);
    g_free(text);
    if (!loaded) {
        std::printf("%s\n", error->message);
        return 1;
    }
    gchar** keys = g_key_file_get_keys(file, "Desktop Entry", nullptr, &error);
    if (keys == nullptr) {
        std::printf("%s\n", error->message);
        return 1;
    }
    for (gchar** key = keys; *key != nullptr; ++key) {
        gchar* value = g_key_file_get_value(file, "Desktop Entry", *key, nullptr);
        std::printf("%s=%s\n", *key, value != nullptr ? value : "");
        g_free(value);
    }
    g_strfreev(keys);
    g_key_file_free(file);
    return 0;
}
