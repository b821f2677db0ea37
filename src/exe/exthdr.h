// Detection of the extended header (NE, PE, LE, LX, W3, MP) behind a DOS
// stub, and its view.
#pragma once

#include <cstdint>

#include "exe/program.h"
#include "support/text_sink.h"
#include "target/target.h"

namespace veltron {

// How much a caller wants to see of an extended header: nothing (the
// report), the header line (a reload in the monitor), or the whole view.
enum class ViewMode { Quiet, Reload, FromMonitor };

// How a view ended: back to its caller, with the run to end (Esc), with
// the monitor to be opened on the program (one of unknown OEM fields), or
// with the run to end on a fault of the program that the view cannot go
// past (see kViewFaults).
enum class ViewEnd : uint8_t { kBack, kEndRun, kOpenMonitor, kTooManyRelocations, kWrongFpuRelocation };

// The exit code and the line of a view's end on a fault of the program.
struct ViewFault {
  ViewEnd end;
  int exitCode;
  const char* text;
};
inline constexpr ViewFault kViewFaults[] = {
    {ViewEnd::kTooManyRelocations, 4, "zu viele Relokationen"},
    {ViewEnd::kWrongFpuRelocation, 5, "wrong FPU Relocation"},
};
// The fault a view ended on; nullptr for any other end.
inline const ViewFault* FaultOfView(ViewEnd end) {
  for (const ViewFault& fault : kViewFaults)
    if (fault.end == end) return &fault;
  return nullptr;
}

// --- at the opening (on the program being opened) ---

// Classifies the program by the signature at LFAnew (newHeaderOffset,
// kindText, ExeKind); OEM fields without a header inside the file note
// "unknown OEM" unless a packer mark is the note. error gets 0 or 21.
ExtendedFinding DetectExtendedKind(Reader& reader, Program& program, int16_t& error);
// The report note of a program without known header: the packer mark, else
// "unknown OEM" (answering true).
bool NoteUnknownOem(Program& program);
// A DOS header that failed its checks, whose LFAnew points inside the file
// at "PE\0\0", a file header and an optional header of magic 010Bh or
// 020Bh (UEFI applications, some linkers): classifies the program as PE
// and answers true; otherwise false, with nothing changed.
bool DetectBarePe(Reader& reader, Program& program);
// Whether LFAnew leads to a PE, NE, LE or LX header that holds together
// (the tables inside the file), for a stub whose image runs past the end.
bool LeadsToExtendedProgram(Reader& reader, const Program& program);

// --- later ---

// Whether the NE program is one for the DPMI extender (loads its header).
bool IsDpmiProgram(Examination& examination);

// The records of the kind found (PE and NE header records), loaded for a
// view of the kind.
struct ExtendedRecords {
  bool viewable = false;    // PE, NE: loaded to the end, the view may follow
  bool unknownOem = false;  // an unknown kind that would be noted as "unknown OEM"
};
ExtendedRecords LoadExtendedRecords(Examination& examination);
// The extended-header line and the view of the kind found, as far as mode
// asks for them.
ViewEnd ShowExtendedKindView(Examination& examination, const ExtendedRecords& records, ViewMode mode,
                             TextSink& out);

}  // namespace veltron
