#pragma once

// The application's default window icon, decoded from the PNG built into the
// executable at the standard icon size.

#include <optional>
#include <span>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/app_handle.h"

namespace velm::gtk_host {

inline constexpr int standard_icon_size = 32;

struct DecodedIcon {
    RgbaImage image;
    GdkPixbuf* pixbuf = nullptr;  // owned by the caller
};

// None when the bytes are empty or not an image; nothing is reported.
std::optional<DecodedIcon> decode_window_icon(std::span<const unsigned char> png);

}  // namespace velm::gtk_host
