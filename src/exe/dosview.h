// The DOS header view.
#pragma once

namespace veltron {

void ShowDosHeader();

}  // namespace veltron
