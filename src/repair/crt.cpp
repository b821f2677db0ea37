#include "repair/crt.h"

namespace veltron {

CrtLocation crtLocation;

void AnalyseDosCrt() {}
void AnalyseCrtUnit() {}
void ReportCrtKind(bool /*offer*/) {}

}  // namespace veltron
