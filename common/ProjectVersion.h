#pragma once

namespace linkvane {

// The project's version, as the build names it ("0.1.0").
const char* projectVersion();

} // namespace linkvane
