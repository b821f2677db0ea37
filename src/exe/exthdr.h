// Detection of the extended header (NE, PE, LE, LX, W3, MP) behind a DOS stub.
#pragma once

#include <cstdint>

#include "target/open.h"

namespace veltron {

extern uint32_t NewHeaderOffset;
// File address of an NE or PE program's entry point, set by their analyses.
extern int32_t entryFileAddress;

// Whether the NE target is a program for the DPMI extender.
bool IsDpmiProgram();

// Classifies the target by the signature at LFAnew; error gets 0 or 21.
void DetectExtendedHeader(ViewMode mode, int16_t& error);
void NoteUnknownOem(ViewMode mode);
// The extended-header line and the header part of the kind found, as far
// as mode asks for them.
void ShowExtendedKind(ViewMode mode);
// A DOS header that failed its checks, whose LFAnew points inside the file
// at "PE\0\0", a file header and an optional header of magic 010Bh or
// 020Bh (UEFI applications, some linkers): classifies the target as PE and
// answers true; otherwise false, with nothing changed.
bool DetectBarePeHeader(ViewMode mode);
// Releases the NE segment table and entry list when they are held.
void ReleaseExtendedTables();

}  // namespace veltron
