#pragma once

namespace linkvane::ui {

// What screen readers see of the window: a window holding a list of devices, each a list
// item whose tunnel tiles are buttons, checked while their tunnel is open. Installed once
// per process, by the first tile made.
void installAccessibility();

// The object name that marks the widget holding the device panels.
inline constexpr const char* kDeviceListName = "deviceList";

} // namespace linkvane::ui
