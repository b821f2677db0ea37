// The program's name and version, as its own build carries it (the report
// recognises a copy of itself by it).
#pragma once

namespace veltron {

inline constexpr char kOwnNameText[] = "VELTRON V1.2";

}  // namespace veltron
