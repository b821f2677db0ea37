#include "monitor/monitor.h"

#include <string>

#include "exe/dosview.h"
#include "exe/dump.h"
#include "exe/exthdr.h"
#include "exe/segments.h"
#include "exe/unpack_target.h"
#include "monitor/address.h"
#include "monitor/commands.h"
#include "monitor/copy_dialogue.h"
#include "monitor/keys.h"
#include "monitor/unassemble.h"
#include "console/console.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

// In the DOS code page: 81h is the u umlaut of "lütter".
constexpr const char* kTitle = "***** ek sin l\x81tter File-Monitor V1.2: ";
constexpr const char* kMenu = "G)oto O)rig S)earch P)atch E)xe- eX)tend Header U)nass D)ump L)oad Q)uit Esc";
// Shown in the menu line's spare columns for a packed program we can unpack.
constexpr const char* kMenuUnpacked = " I)n";
constexpr uint8_t kUnpackedKey = 'I';
constexpr const char* kNoExtendedHeader = "File has no extended Header";
constexpr int kMenuRow = 25;
constexpr int32_t kDumpBytes = 256;
constexpr uint16_t kExtendedRelocStart = 64;

void DrawFrame(MonitorState& m) {
  ClearScreen();
  SetTextColors(TextColor::Black, TextColor::LightGray);
  WriteDosText(kTitle);
  SetTextColors(TextColor::Green, TextColor::LightGray);
  WriteFileText(m.target().fullName);
  EndLine();
  GotoXY(1, kMenuRow);
  SetTextColors(TextColor::Black, TextColor::LightGray);
  WriteText(kMenu);
  if (IsUnpackable(m.session.program()) || !m.target().unpackedFrom.empty()) WriteText(kMenuUnpacked);
  // Redirected output has no menu row: the window's text starts on a line
  // of its own.
  if (OutputRedirected()) EndLine();
  SetTextColors(TextColor::LightGray, TextColor::Black);
  SetOutputWindow(true);
}

void ExtendedHeaderCommand(MonitorState& m) {
  // The signature of the DOS header, "ZM" taken as "MZ".
  const TargetValues& target = m.target();
  const uint8_t* raw = target.header.raw;
  const bool mz = (raw[0] == 'M' && raw[1] == 'Z') || (raw[0] == 'Z' && raw[1] == 'M');
  if (mz && target.header.reloc_start >= kExtendedRelocStart) {
    ClearScreen();
    Examination& e = m.exam();
    int16_t error = 0;
    // The header is looked for again: the view shows what it finds now.
    if (DetectExtendedKind(e.reader, m.session.program(), error) == ExtendedFinding::Kind) {
      EndRunIfAsked(ShowExtendedKindView(e, LoadExtendedRecords(e), ViewMode::FromMonitor, m.out));
    }
    // The views and notices end without a line end: the dump starts on a
    // line of its own.
    if (CursorColumn() > 1) EndLine();
    // The header analysis sets the section layout anew.
    ResetSegmentCache(e.tables);
  } else {
    WriteText(kNoExtendedHeader);
    EndLine();
  }
}

}  // namespace

void RunCommand(MonitorState& m, uint8_t key, int32_t current, int32_t& address) {
  address = -1;
  switch (key) {
    case 'E':
      StartViewAtTop();
      ShowDosHeader(m.exam(), m.out);
      EndLine();
      break;
    case 'X':
      ExtendedHeaderCommand(m);
      break;
    case kKeyEsc:
      ExitProgram(0);
    case 'G':
      address = GotoCommand(m, current);
      break;
    case '#':
      address = GotoLogicalCommand(m, current);
      break;
    case '+':
      address = GotoRelativeCommand(m);
      break;
    case 'M':
      address = DosEntryCommand(m);
      break;
    case 'O':
      address = OriginalEntryCommand(m);
      break;
    case 'S':
      address = SearchCommand(m, false, current);
      break;
    case kKeyF3:
      address = SearchCommand(m, true, current);
      break;
    case 'P':
      address = PatchCommand(m, current);
      break;
    case 'L':
      address = LoadCommand(m, current);
      break;
    case kUnpackedKey:
      address = UnpackedViewCommand(m);
      break;
    default:
      break;
  }
}

void FileMonitor(MonitorRun& run, const Program& program, const ProgramTables& tables, char command,
                 int32_t address) {
  MonitorState m(run, program, tables);
  char addressColumn = kFileAddressColumn;
  char pendingCommand = command;
  if (address < 0) address = 0;
  int32_t savedAddress = address;
  BuildSegmentList(m.exam());
  ResetSegmentCache(m.exam().tables);
  EnterFullScreen();
  DrawFrame(m);

  while (pendingCommand != 'Q') {
    if (pendingCommand != 'U') {
      savedAddress = address;
      StartViewAtTop();
      DumpBytes(m.exam(), address, kDumpBytes, addressColumn, m.out);
    }
    const uint8_t key = pendingCommand == 'U' ? static_cast<uint8_t>('U') : ReadCommandKey();
    pendingCommand = ' ';
    switch (key) {
      case kKeyPgDn:
      case kKeyDown:
        address = AdvanceAddress(address, kDumpBytes);
        break;
      case kKeyPgUp:
      case kKeyUp:
        address = address >= kDumpBytes ? address - kDumpBytes : 0;
        break;
      case kKeyHome:
        address = 0;
        break;
      case kKeyEnd:
        if (m.target().fileSize - kDumpBytes >= 0) {
          address = static_cast<int32_t>(MonitorFileEnd(m.target()) - kDumpBytes);
        }
        break;
      case 'A':
        addressColumn = addressColumn == kFileAddressColumn ? kLogicalAddressColumn : kFileAddressColumn;
        break;
      case 'T':
        address = m.target().dosEntryAddress;
        break;
      case 'U':
        UnassembleView(m, address, pendingCommand);
        break;
      case 'Q':
        break;
      default:
        RunCommand(m, key, savedAddress, address);
        break;
    }
    if (address < 0) address = savedAddress;
  }

  SetOutputWindow(false);
  ClearScreen();
  LeaveFullScreen();
}

}  // namespace veltron
