// Detection of the extended header (NE, PE, LE, LX, W3, MP) behind a DOS stub.
#pragma once

#include <cstdint>

#include "target/open.h"

namespace veltron {

// How much a caller wants to see of an extended header: nothing (the
// report), the header line (a reload in the monitor), or the whole view.
enum class ViewMode { Quiet, Reload, FromMonitor };

extern uint32_t NewHeaderOffset;
// File address of an NE or PE program's entry point, set by their analyses.
extern int32_t entryFileAddress;

// Whether the NE target is a program for the DPMI extender.
bool IsDpmiProgram();

// What the detection found behind the DOS header.
enum class ExtendedFinding : uint8_t {
  None,        // nothing to show (no header, or its position unreadable)
  UnknownOem,  // OEM fields and no header: noted as "unknown OEM"
  Kind,        // a signature read and classified
};
// Classifies the target by the signature at LFAnew (NewHeaderOffset,
// kindText, ExeKind); OEM fields without a header inside the file note
// "unknown OEM" unless a packer mark is the note. error gets 0 or 21.
// Writes nothing.
ExtendedFinding DetectExtendedKind(int16_t& error);
// The views of a finding as far as mode asks for them: the monitor for an
// unknown OEM, the extended-header line and its kind's view.
void ShowExtendedFinding(ExtendedFinding finding, ViewMode mode);
// Detects and shows.
void DetectExtendedHeader(ViewMode mode, int16_t& error);

// The report note of a target without known header: the packer mark, else
// "unknown OEM" (answering true).
bool NoteUnknownOem();
// The monitor on an unknown OEM program, except from the monitor itself and
// after the end of the input.
void ShowUnknownOem(ViewMode mode);
void NoteUnknownOem(ViewMode mode);

// The records of the kind found (PE and NE header records; the note of a
// kind without records), loaded for a view of the kind.
struct ExtendedRecords {
  bool viewable = false;    // PE, NE: loaded to the end, the view may follow
  bool unknownOem = false;  // an unknown kind noted as "unknown OEM"
};
ExtendedRecords LoadExtendedRecords();
// The extended-header line and the view of the kind found, as far as mode
// asks for them.
void ShowExtendedKindView(const ExtendedRecords& records, ViewMode mode);
// Nothing when quiet; otherwise loads the records and shows them.
void ShowExtendedKind(ViewMode mode);

// A DOS header that failed its checks, whose LFAnew points inside the file
// at "PE\0\0", a file header and an optional header of magic 010Bh or
// 020Bh (UEFI applications, some linkers): classifies the target as PE and
// answers true; otherwise false, with nothing changed. Writes nothing.
bool DetectBarePe();
// Whether LFAnew points inside the file at a PE, NE, LE or LX header that
// holds together: a PE header as DetectBarePe wants it; an NE header whose
// tables lie behind it inside the file; an LE or LX header, little-endian,
// of format level 0, whose object table lies inside the file. Reads the
// target's view only: the pending error and the position stay.
bool LeadsToExtendedProgram();
// Releases the NE segment table and entry list when they are held.
void ReleaseExtendedTables();

}  // namespace veltron
