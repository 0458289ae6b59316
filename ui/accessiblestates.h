#pragma once

namespace vellicor {

// Makes the window's items tell assistive technology when they are disabled: Qt Quick reports
// every item as enabled and a disabled control as still focusable. Call once before the first
// window is shown; later calls do nothing.
void installAccessibleStates();

} // namespace vellicor
