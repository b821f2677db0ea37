#include "monitor/monitor.h"

#include <string>

#include "exe/dosview.h"
#include "exe/dump.h"
#include "exe/exthdr.h"
#include "exe/segments.h"
#include "exe/unpack_target.h"
#include "monitor/address.h"
#include "monitor/commands.h"
#include "monitor/keys.h"
#include "monitor/unassemble.h"
#include "support/console.h"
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

// Whether the monitor that runs now switched between a packed file and its
// unpacked program (an odd number of times), and on which file.
struct UnpackedSwitch {
  bool switched = false;
  std::string fullName;
};
UnpackedSwitch unpackedSwitch;

void DrawFrame() {
  ClearScreen();
  SetTextColors(TextColor::Black, TextColor::LightGray);
  WriteDosText(kTitle);
  SetTextColors(TextColor::Green, TextColor::LightGray);
  WriteFileText(target.fullName);
  EndLine();
  GotoXY(1, kMenuRow);
  SetTextColors(TextColor::Black, TextColor::LightGray);
  WriteText(kMenu);
  if (IsUnpackableTarget() || !target.unpackedFrom.empty()) WriteText(kMenuUnpacked);
  // Redirected output has no menu row: the window's text starts on a line
  // of its own.
  if (OutputRedirected()) EndLine();
  SetTextColors(TextColor::LightGray, TextColor::Black);
  SetOutputWindow(true);
}

void ExtendedHeaderCommand() {
  // The signature of the DOS header, "ZM" taken as "MZ".
  const uint8_t* raw = target.header.raw;
  const bool mz = (raw[0] == 'M' && raw[1] == 'Z') || (raw[0] == 'Z' && raw[1] == 'M');
  if (mz && target.header.reloc_start >= kExtendedRelocStart) {
    ClearScreen();
    int16_t error = 0;
    DetectExtendedHeader(ViewMode::FromMonitor, error);
    // The views and notices end without a line end: the dump starts on a
    // line of its own.
    if (CursorColumn() > 1) EndLine();
    // The header analysis sets the section layout anew.
    ResetSegmentCache();
  } else {
    WriteText(kNoExtendedHeader);
    EndLine();
  }
}

}  // namespace

void RunCommand(uint8_t key, int32_t current, int32_t& address) {
  address = -1;
  switch (key) {
    case 'E':
      StartViewAtTop();
      ShowDosHeader();
      EndLine();
      break;
    case 'X':
      ExtendedHeaderCommand();
      break;
    case kKeyEsc:
      ExitProgram(0);
    case 'G':
      address = GotoCommand(current);
      break;
    case '#':
      address = GotoLogicalCommand(current);
      break;
    case '+':
      address = GotoRelativeCommand();
      break;
    case 'M':
      address = DosEntryCommand();
      break;
    case 'O':
      address = OriginalEntryCommand();
      break;
    case 'S':
      address = SearchCommand(false, current);
      break;
    case kKeyF3:
      address = SearchCommand(true, current);
      break;
    case 'P':
      address = PatchCommand(current);
      break;
    case 'L':
      address = LoadCommand(current);
      unpackedSwitch.switched = false;
      break;
    case kUnpackedKey: {
      const std::string name = target.fullName;
      address = UnpackedViewCommand();
      if (address >= 0) unpackedSwitch = {!unpackedSwitch.switched, name};
      break;
    }
    default:
      break;
  }
}

void FileMonitor(char command, int32_t address) {
  // The views show their own read errors; the caller gets back the error
  // state it had.
  const int16_t callerError = ErrorCode;
  const UnpackedSwitch callerSwitch = unpackedSwitch;
  unpackedSwitch = {};
  char addressColumn = kFileAddressColumn;
  char pendingCommand = command;
  if (address < 0) address = 0;
  int32_t savedAddress = address;
  BuildSegmentList();
  ResetSegmentCache();
  EnterFullScreen();
  DrawFrame();

  while (pendingCommand != 'Q') {
    if (pendingCommand != 'U') {
      savedAddress = address;
      StartViewAtTop();
      DumpBytes(address, kDumpBytes, addressColumn);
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
        if (target.fileSize - kDumpBytes >= 0) address = static_cast<int32_t>(MonitorFileEnd() - kDumpBytes);
        break;
      case 'A':
        addressColumn = addressColumn == kFileAddressColumn ? kLogicalAddressColumn : kFileAddressColumn;
        break;
      case 'T':
        address = target.dosEntryAddress;
        break;
      case 'U':
        UnassembleView(address, pendingCommand);
        break;
      case 'Q':
        break;
      default:
        RunCommand(key, savedAddress, address);
        break;
    }
    if (address < 0) address = savedAddress;
  }

  SetOutputWindow(false);
  ClearScreen();
  LeaveFullScreen();
  // The caller gets back the target it opened the monitor on.
  if (unpackedSwitch.switched && unpackedSwitch.fullName == target.fullName && IsTargetOpen()) {
    std::string problem;
    if (target.unpackedFrom.empty()) {
      OpenUnpackedProgram(problem);
    } else {
      ReturnToPackedFile();
    }
    ResetSegmentCache();
    BuildSegmentList();
  }
  unpackedSwitch = callerSwitch;
  ErrorCode = callerError;
}

}  // namespace veltron
