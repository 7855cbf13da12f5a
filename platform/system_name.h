#pragma once
// The name of the system the plug-in runs on, as notes to the user name it ("Not allowed by
// Linux"). A plain constant below every library, so the editor and the camera share it without
// depending on each other or on the platform layer.

namespace formant::platform {

inline constexpr char kSystemName[] = "Linux";

}  // namespace formant::platform
