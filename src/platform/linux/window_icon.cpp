/*
 * Decodes PNG bytes into an icon of exactly standard_icon_size by standard_icon_size with an alpha
 * channel, returned both as a GdkPixbuf the caller owns and as a copy of its pixels with rows
 * packed tightly. The loader is unreferenced on every path, and so is every intermediate pixbuf.
 */
#include "platform/linux/window_icon.h"

namespace velm::gtk_host {

std::optional<DecodedIcon> decode_window_icon(std::span<const unsigned char> png) {
    if (png.empty()) return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Both calls always run, so the loader is closed even after a failed write; only when both
    // succeed is its pixbuf taken.
    bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* loaded = (written && closed) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (loaded == nullptr) {
        g_object_unref(loader);
        return std::nullopt;
    }
    // The loader owns the loaded pixbuf, so the copy with alpha is made before the loader is
    // released; with four bytes per pixel, the copy below can take width × 4 bytes per row.
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loader);
    if (with_alpha == nullptr) return std::nullopt;
    GdkPixbuf* sized = with_alpha;
    if (gdk_pixbuf_get_width(with_alpha) != standard_icon_size ||
        gdk_pixbuf_get_height(with_alpha) != standard_icon_size) {
        // A 64×64 PNG, for example, becomes 32×32, and the unscaled copy is released whether or
        // not scaling succeeds.
        sized = gdk_pixbuf_scale_simple(with_alpha, standard_icon_size, standard_icon_size, GDK_INTERP_HYPER);
        g_object_unref(with_alpha);
        if (sized == nullptr) return std::nullopt;
    }

    DecodedIcon icon;
    icon.pixbuf = sized;
    icon.image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(sized));
    icon.image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(sized));
    // A row may be padded past width × 4 bytes, so rows are copied one by one; a 32-pixel row
    // gives 128 bytes, and the whole image gives 4096.
    int stride = gdk_pixbuf_get_rowstride(sized);
    const guchar* pixels = gdk_pixbuf_read_pixels(sized);
    icon.image.pixels.reserve(std::size_t{icon.image.width} * icon.image.height * 4);
    for (std::uint32_t row = 0; row < icon.image.height; ++row) {
        const guchar* line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
        icon.image.pixels.insert(icon.image.pixels.end(), line, line + std::size_t{icon.image.width} * 4);
    }
    return icon;
}

}  // namespace velm::gtk_host
