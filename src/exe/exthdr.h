// Detection of the extended header (NE, PE, LE, LX, W3, MP) behind a DOS stub.
#pragma once

#include <cstdint>

#include "driver/open.h"

namespace veltron {

extern uint32_t NewHeaderOffset;
// File address of an NE or PE program's entry point, set by their analyses.
extern int32_t entryFileAddress;

// Whether the NE target is a program for the DPMI extender.
bool IsDpmiProgram();

// Classifies the target by the signature at LFAnew; error gets 0 or 21.
void DetectExtendedHeader(ViewMode mode, int16_t& error);
void NoteUnknownOem(ViewMode mode);
// Releases the NE segment table and entry list when they are held.
void ReleaseExtendedTables();

}  // namespace veltron
