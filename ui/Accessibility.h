#pragma once

namespace linkvane::ui {

// What screen readers see of the window: a window holding a list of devices, each a list
// item whose tunnel tiles are buttons, checked while their tunnel is open. Installed once
// per process, by the first tile made.
void installAccessibility();

// The object names that mark the widget holding the device panels, the sign-in panel and
// the line that says why a refresh failed.
inline constexpr const char* kDeviceListName = "deviceList";
inline constexpr const char* kSignInPanelName = "signInPanel";
inline constexpr const char* kRefreshLineName = "refreshLine";

} // namespace linkvane::ui
