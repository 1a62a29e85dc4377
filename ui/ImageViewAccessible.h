#pragma once

namespace linkvane::ui {

// Lets screen readers see an ImageView as a button that they can press. Idempotent.
void installImageViewAccessibility();

} // namespace linkvane::ui
