// The repaired copy of a program: written with a plan's bytes through the
// write module, as a new file that takes its name only once complete, and
// the record of what a run wrote, which a replacement checks.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "exe/program.h"
#include "repair/plan.h"
#include "support/newfile.h"

namespace veltron {

// How the copy is put in place: by the dialogue, which asks, or by a run
// that asks nothing (--repair), which replaces the program only when told.
struct CopyPolicy {
  bool dialogue = true;
  bool replace = false;     // without the dialogue: the program is replaced too
  bool keepBackup = true;   // a replaced program's bytes stay beside it
};

// What writing the copy did.
struct CopyOutcome {
  bool written = false;     // the copy was stored
  std::string copyName;
  bool replaced = false;    // the program was replaced by it
  std::string program;      // the program the copy is of
  std::string backupName;   // where the replaced program's bytes were kept; empty: nowhere
  std::string notReplaced;  // why the program could not be replaced (read-only...); empty: it could
  int failure = 0;          // the DOS code of a failed write or replacement; 0: none
  bool impossible = false;  // the repair could not be made ("=> Break")
};

// The exit code of a run that asked nothing and could not make a repair.
inline constexpr int kRepairImpossible = 3;

// What a run last wrote under each copy name, and the program it was made
// from: a replacement takes a copy only while it still holds exactly that,
// and replaces a program only while it is still that program. One ledger
// lives for the whole run.
struct CopyRecord {
  FileImprint copy;
  FileImprint program;  // size 0: not known
};
struct CopyLedger {
  std::map<std::string, CopyRecord> written;
};

// The program file as the copy is made from it: the program's file, or the
// packed file of an unpacked program. A copy of this run's that is patched
// again (in the monitor) is of the program its first copy was of.
FileImprint ImprintOfProgram(const Program& program, const std::string& programName, const CopyLedger& ledger);

struct CopyFailure {
  int code = 0;
  std::string reason;
};

// Writes the copy of the program with the plan's bytes in place, as a new
// file that takes copyName only once it is complete, with the permission
// bits given (writable by its owner). The source is the program's bytes, a
// file's or an image's (the unpacked program of a packed file, whose copy
// carries what the packed file holds behind its image).
CopyFailure StoreCopy(const Program& program, const RepairPlan& plan, const std::string& copyName, mode_t mode,
                      FileImprint& imprint);

}  // namespace veltron
