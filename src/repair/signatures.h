// The byte signatures of the Turbo and Borland Pascal runtimes, the C
// start-ups and the DOS stubs, as the searches compare them. In every
// pattern given to MatchAt or SearchPattern the byte FFh matches any byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

namespace veltron {

using PatternView = std::span<const uint8_t>;

// The bytes of a pattern with words put in (low byte first) at their offsets.
template <size_t N>
std::vector<uint8_t> Filled(const uint8_t (&bytes)[N], std::initializer_list<std::pair<int32_t, uint16_t>> words) {
  std::vector<uint8_t> out(std::begin(bytes), std::end(bytes));
  for (const auto& [at, value] : words) {
    out[static_cast<size_t>(at)] = static_cast<uint8_t>(value);
    out[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(value >> 8);
  }
  return out;
}

// --- Compiler identification --------------------------------------------

// The first bytes of the System unit's initialisation: MOV DX,data;
// MOV DS,DX; MOV [...],ES. The zero bytes are the data segment's holes.
inline constexpr uint8_t kSystemUnitStart[] = {0xBA, 0x00, 0x00, 0x8E, 0xDA, 0x8C, 0x06};

// Where the version bytes of the System unit's initialisation lie.
inline constexpr int kSystemStartLength = 101;
inline constexpr int kVersionByteA = 9;
inline constexpr int kVersionByteB = 43;
inline constexpr int kVersionByteC = 11;

struct PascalVersionRow {
  int16_t byteA;  // b[9]; -1: any value
  int16_t byteB;  // b[43]
  int16_t byteC;  // b[11]
  const char* text;
};
inline constexpr PascalVersionRow kPascalVersions[] = {
    {0x8B, -1, -1, "TP 4.0"},
    {0x33, 0x26, -1, "TP 5.x"},
    {0x33, 0xA3, 0x8B, "TP 6.0"},
    {0x33, 0xA3, 0xE8, "BP 7.0"},
};
// A patched System unit may run code of its own before the stock start;
// the start is then looked for within the unit's first 64 bytes.
inline constexpr size_t kSystemPrefixLimit = 64;

// The control transfers of 16-bit code that tell whether such a prefix runs
// into the start: the opcode, the size of its relative displacement (0: the
// target is not in the instruction) and whether execution never goes on
// with the next instruction. FFh /4 and /5 (indirect JMP) are unconditional too.
struct TransferOpcode {
  uint8_t opcode;
  uint8_t displacementBytes;
  bool unconditional;
};
inline constexpr TransferOpcode kTransferOpcodes[] = {
    {0x70, 1, false}, {0x71, 1, false}, {0x72, 1, false}, {0x73, 1, false}, {0x74, 1, false},
    {0x75, 1, false}, {0x76, 1, false}, {0x77, 1, false}, {0x78, 1, false}, {0x79, 1, false},
    {0x7A, 1, false}, {0x7B, 1, false}, {0x7C, 1, false}, {0x7D, 1, false}, {0x7E, 1, false},
    {0x7F, 1, false}, {0xE0, 1, false}, {0xE1, 1, false}, {0xE2, 1, false}, {0xE3, 1, false},
    {0xEB, 1, true},  {0xE9, 2, true},  {0xEA, 0, true},  {0xC2, 0, true},  {0xC3, 0, true},
    {0xCA, 0, true},  {0xCB, 0, true},  {0xCF, 0, true},  {0xF4, 0, true},
};
inline constexpr uint8_t kTwoByteEscape = 0x0F;  // 0F 80..8F: conditional jumps with 16-bit displacement
inline constexpr uint8_t kPrefixBytes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};

inline constexpr char kNoPascalText[] = "no TP/BP";
inline constexpr char kBp7Text[] = "BP 7.0";

// Borland's linker marks at file offset 28.
inline constexpr int32_t kLinkerMarkOffset = 28;
inline constexpr uint8_t kLinkerMarkA[] = {0x01, 0x00, 0xFB, 0xFF, 0x72, 0x6A};
inline constexpr uint8_t kLinkerMarkB[] = {0x01, 0x00, 0xFB, 0xFF, 0x6A, 0x72};

// Start-ups at the start of the load image.
inline constexpr uint8_t kTurboC2StartUp[] = {0xBA, 0xFF, 0xFF, 0x2E, 0x89, 0x16, 0xF8, 0x01, 0xB4, 0x30, 0xCD, 0x21};
inline constexpr uint8_t kTurboC3StartUp[] = {0xEB, 0x02, 0x90, 0x9A, 0xFC, 0xBE};
inline constexpr uint8_t kMicrosoftCStartUp[] = {0xB4, 0x30, 0xCD, 0x21, 0x3C, 0x02, 0x73, 0x05, 0x33, 0xC0};

inline constexpr char kTurboC2Text[] = " TC 2";
inline constexpr char kTurboC3Text[] = " TC 3";
inline constexpr char kMicrosoftCText[] = " MS C";
inline constexpr char kSelfText[] = " it's me";
inline constexpr char kOtherFormatText[] = "-Format,";

// DOS stubs of 32-bit Windows programs, at the start of the load image.
inline constexpr uint8_t kBorlandDosStub[] = {
    0xBA, 0x10, 0x00, 0x0E, 0x1F, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21, 0x90, 0x90,
    'T',  'h',  'i',  's',  ' ',  'p',  'r',  'o',  'g',  'r',  'a',  'm',  ' ',  'm',  'u',  's',
    't',  ' ',  'b',  'e',  ' ',  'r',  'u',  'n',  ' ',  'u',  'n',  'd',  'e',  'r',  ' ',  'W',
    'i',  'n',  '3',  '2',  0x0D, 0x0A, 0x24, 0x37};
inline constexpr uint8_t kMicrosoftDosStub[] = {
    0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21, 'T',  'h',
    'i',  's',  ' ',  'p',  'r',  'o',  'g',  'r',  'a',  'm',  ' ',  'c',  'a',  'n',  'n',  'o',
    't',  ' ',  'b',  'e',  ' ',  'r',  'u',  'n',  ' ',  'i',  'n',  ' ',  'D',  'O',  'S',  ' ',
    'm',  'o',  'd',  'e',  '.',  0x0D, 0x0D, 0x0A, 0x24};
inline constexpr int32_t kDpmi32StubOffset = 512;
inline constexpr uint8_t kDpmi32StubMark[] = {'3', '2', 'S', 'T', 'U', 'B'};
inline constexpr int32_t kVisualBasicSearchStart = 96;
inline constexpr uint8_t kVisualBasicRuntime[] = {'M', 'S', 'V', 'B', 'V', 'M', 0xFF, 0xFF, '.', 'D', 'L', 'L'};

// --- The CRT unit -----------------------------------------------------------

// Layout of the unit's code, counted from its first byte.
inline constexpr int32_t kCrtInitOffset = 0x000D;       // the initialisation
inline constexpr int32_t kSearchFromInitDos = 46;       // calibration search start
inline constexpr int32_t kSearchFromInitNe = 48;
inline constexpr int32_t kCalibrationFromSearch = 61;   // where the calibration lies
inline constexpr int32_t kCalibrationSearchRange = 1567;
inline constexpr int32_t kCallDisplacementAt = 16;      // in the calibration
inline constexpr int32_t kCallEndAt = 18;
inline constexpr int32_t kDivisorAt = 23;
inline constexpr int32_t kDelayBeforeLoop = 30;         // Delay lies this far before the delay loop
inline constexpr uint16_t kStockDivisor = 55;
// No divisor below it keeps the quotient in 16 bits even on the slowest
// processor: /BRUTE and the dialogue refuse smaller ones.
inline constexpr uint16_t kMinimumDivisor = kStockDivisor;

// Wait for the tick to change, load FFFFFFE4h, call the delay loop, NOT AX,
// NOT DX, MOV CX,divisor, DIV CX.
inline constexpr uint8_t kCalibration[] = {0x26, 0x8A, 0x1D, 0x26, 0x3A, 0x1D, 0x74, 0xFB, 0x26,
                                           0x8A, 0x1D, 0xB8, 0xE4, 0xFF, 0x99, 0xE8, 0xFF, 0xFF,
                                           0xF7, 0xD0, 0xF7, 0xD2, 0xB9, 0xFF, 0xFF, 0xF7, 0xF1};
// Its first 18 bytes, up to the call.
inline constexpr PatternView kCalibrationHead{kCalibration, 18};

inline constexpr uint8_t kCrtInitDos[] = {0x55, 0x89, 0xE5, 0xE8, 0xFF, 0xFF, 0xBF, 0xFF, 0xFF, 0x1E, 0x57,
                                          0x0E, 0xE8, 0xFF, 0xFF, 0xBF, 0xFF, 0xFF, 0x1E, 0x57, 0x9A};
// The NE form: PUSH BP; MOV BP,SP; CALL; MOV DI,...; PUSH DS; PUSH DI; CALL FAR.
inline constexpr uint8_t kCrtInitNe[] = {0x55, 0x89, 0xE5, 0xE8, 0x2A, 0x00, 0xBF, 0xFF, 0xFF, 0x1E, 0x57, 0x9A};

inline constexpr uint8_t kExitRoutineDos[] = {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0x00, 0x9A,
                                              0x16, 0x01, 0xFF, 0xFF, 0x5D, 0xC3};
inline constexpr uint8_t kExitRoutineNe[] = {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0x00, 0x9A,
                                             0xFF, 0xFF, 0x00, 0x00, 0xC9, 0xC3};
// The exit routine as the Delay-routine repair leaves it: a far jump to the
// System unit's exit code, then the compare routine the delay loop calls.
inline constexpr uint8_t kRepairedExitRoutineDos[] = {0xEA, 0x13, 0x01, 0xFF, 0xFF, 0x26, 0x3A,
                                                      0x1D, 0x9C, 0xFA, 0xFA, 0x9D, 0xC3};
inline constexpr uint8_t kRepairedExitRoutineNe[] = {0xEA, 0xFF, 0xFF, 0x00, 0x00, 0x26, 0x3A,
                                                     0x1D, 0x9C, 0xFA, 0xFA, 0x9D, 0xC3};

// The DOS forms with any far call or jump offset: a System unit found behind
// a prefix keeps its exit code elsewhere, and the routines then name it.
inline constexpr uint8_t kExitRoutineDosAnyCall[] = {0x55, 0x89, 0xE5, 0xB8, 0xFF, 0x00, 0x9A,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0x5D, 0xC3};
inline constexpr uint8_t kRepairedExitRoutineDosAnyJump[] = {0xEA, 0xFF, 0xFF, 0xFF, 0xFF, 0x26, 0x3A,
                                                             0x1D, 0x9C, 0xFA, 0xFA, 0x9D, 0xC3};
inline constexpr int32_t kExitCallOffsetAt = 7;    // the far call's offset word in the exit routine
inline constexpr int32_t kExitJumpOffsetAt = 1;    // the far jump's offset word in the repaired one
inline constexpr int32_t kExitJumpSegmentAt = 3;
inline constexpr uint16_t kExitCallBehindCode = 3;  // the call goes just behind MOV AX,00FFh
// MOV AX,00FFh: the System unit's code that sets exit code 255.
inline constexpr uint8_t kSystemExitCodeBytes[] = {0xB8, 0xFF, 0x00};

// SUB AX,1; SBB DX,0; JB +5; CMP BL,ES:[DI]; JE back; RET.
inline constexpr uint8_t kDelayLoop[] = {0x2D, 0x01, 0x00, 0x83, 0xDA, 0x00, 0x72,
                                         0x05, 0x26, 0x3A, 0x1D, 0x74, 0xF3, 0xC3};
inline constexpr uint8_t kDelayProcedure[] = {0x8B, 0xDC, 0x36, 0x8B, 0x4F, 0x04, 0xE3, 0x13, 0x8E, 0x06,
                                              0xFF, 0xFF, 0x33, 0xFF, 0x26, 0x8A, 0x1D, 0xA1, 0xFF, 0xFF,
                                              0x33, 0xD2, 0xE8, 0x05, 0x00, 0xE2, 0xF6, 0xCA, 0x02, 0x00};
// The calibration of the replacement CRT unit, from NOT AX on.
inline constexpr uint8_t kZepCalibration[] = {0xF7, 0xD0, 0xF7, 0xD2, 0x87, 0xD1, 0xBB, 0xA9, 0x04};

// Behind the calibration's DIV: MOV [delay count],AX, the quotient that
// Delay loads with MOV AX,[delay count].
inline constexpr uint8_t kStoreDelayCount = 0xA3;
inline constexpr int32_t kDelayCountStoreAt = 27;  // in the calibration
inline constexpr int32_t kDelayCountLoadAt = 17;   // in Delay: MOV AX,[delay count]

// Delay's near call to the delay loop: the displacement, and where the call ends.
inline constexpr int32_t kDelayCallDisplacementAt = 23;
inline constexpr int32_t kDelayCallEndAt = 25;
// Rebuilt runtimes align their routines: between Delay and the delay loop
// lie only these fillers, at most kMaxDelayFiller bytes of them.
inline constexpr uint8_t kFillerXchgBxBx[] = {0x87, 0xDB};
inline constexpr uint8_t kFillerNop[] = {0x90};
inline constexpr uint8_t kFillerMovAxAx[] = {0x8B, 0xC0};
inline constexpr uint8_t kFillerMovAxAx2[] = {0x89, 0xC0};
inline constexpr uint8_t kFillerXchgCxCx[] = {0x87, 0xC9};
inline constexpr PatternView kDelayFillers[] = {kFillerXchgBxBx, kFillerNop, kFillerMovAxAx, kFillerMovAxAx2,
                                                kFillerXchgCxCx};
inline constexpr int32_t kMaxDelayFiller = 15;

// The delay loop as the earlier Delay repair left it: CALL the compare
// routine in place of the CMP.
inline constexpr uint8_t kSlowerDelayLoop[] = {0x2D, 0x01, 0x00, 0x83, 0xDA, 0x00, 0x72,
                                               0x05, 0xE8, 0xFF, 0xFF, 0x74, 0xF3, 0xC3};

// --- The Delay repair that holds at any speed (DOS) ---
//
// The calibration keeps its 32-bit count of one tick whole: the low word
// goes to the delay count, the high word into the operand of a MOV DX in
// Delay's own code. For every millisecond Delay runs the delay loop on that
// count with a step of 55 instead of 1, which takes count / 55 passes: as
// many as the stock quotient, without a division that could overflow. The
// loop takes its step from SI, which the calibration sets to 1 through an
// entry in the freed bytes of the exit routine, so calibration and Delay run
// the very same instructions per pass.
//
// The exit routine: JMP FAR to the System unit's exit code, then at unit
// offset 0005h that entry: MOV SI,1; JMP the delay loop; two fillers.
inline constexpr uint8_t kWholeCountExitRoutine[] = {0xEA, 0xFF, 0xFF, 0xFF, 0xFF, 0xBE, 0x01,
                                                     0x00, 0xE9, 0xFF, 0xFF, 0x90, 0x90};
inline constexpr int32_t kWholeCountEntryOffset = 0x0005;  // the calibration's entry to the loop
inline constexpr int32_t kWholeCountEntryJumpAt = 9;       // the JMP's displacement, in the exit routine
inline constexpr int32_t kWholeCountEntryJumpEnd = 11;
// The calibration: the stock start up to its CALL (which goes to the entry),
// then NOT AX; NOT DX; MOV [delay count],AX; MOV CS:[high word],DX, in the
// twelve bytes of the stock NOT, NOT, MOV CX, DIV and MOV [delay count].
inline constexpr uint8_t kWholeCountCalibration[] = {
    0x26, 0x8A, 0x1D, 0x26, 0x3A, 0x1D, 0x74, 0xFB, 0x26, 0x8A, 0x1D, 0xB8, 0xE4, 0xFF, 0x99,
    0xE8, 0xFF, 0xFF, 0xF7, 0xD0, 0xF7, 0xD2, 0xA3, 0xFF, 0xFF, 0x2E, 0x89, 0x16, 0xFF, 0xFF};
inline constexpr int32_t kWholeCountStoreAt = 22;      // MOV [delay count],AX
inline constexpr int32_t kWholeCountHighWordAt = 28;   // the operand address of MOV CS:[..],DX
// Delay: takes ms from the stack, points ES:DI at its own return address on
// the stack (a byte that stays as BL holds it), and runs the loop with step
// 55 on the count for every millisecond; SI is kept.
inline constexpr uint8_t kWholeCountDelay[] = {
    0x58, 0x5A, 0x59, 0x52, 0x50,  // POP AX; POP DX; POP CX; PUSH DX; PUSH AX
    0xE3, 0x16,                    // JCXZ the end
    0x8B, 0xFC, 0x16, 0x07,        // MOV DI,SP; PUSH SS; POP ES
    0x8A, 0xD8, 0x56,              // MOV BL,AL; PUSH SI
    0xBE, 0x37, 0x00,              // MOV SI,55
    0xA1, 0xFF, 0xFF,              // MOV AX,[delay count]
    0xBA, 0xFF, 0xFF,              // MOV DX,high word (written by the calibration)
    0xE8, 0xFF, 0xFF,              // CALL the delay loop
    0xE2, 0xF5,                    // LOOP back to MOV AX
    0x5E, 0xCB};                   // POP SI; RETF
inline constexpr int32_t kWholeCountDelayCountAt = 18;  // MOV AX's operand
inline constexpr int32_t kWholeCountHighWordOperandAt = 21;
inline constexpr int32_t kWholeCountDelayCallAt = 24;
inline constexpr int32_t kWholeCountDelayCallEnd = 26;
// The delay loop with its step in SI: SUB AX,SI; SBB DX,0; JB +5;
// CMP BL,ES:[DI]; JE back; RET; a filler to the stock loop's length.
inline constexpr uint8_t kWholeCountDelayLoop[] = {0x2B, 0xC6, 0x83, 0xDA, 0x00, 0x72, 0x05,
                                                   0x26, 0x3A, 0x1D, 0x74, 0xF4, 0xC3, 0x90};

// The unit's System segment word in the exit routine's far call.
inline constexpr int32_t kExitCallSegmentAt = 9;

static_assert(sizeof kBorlandDosStub == 56 && sizeof kMicrosoftDosStub == 57);
static_assert(sizeof kCalibration == 27 && sizeof kCrtInitDos == 21 && sizeof kExitRoutineDos == 13);
static_assert(sizeof kDelayLoop == 14 && sizeof kDelayProcedure == kDelayBeforeLoop);
static_assert(sizeof kWholeCountExitRoutine == sizeof kExitRoutineDos && sizeof kWholeCountDelay == kDelayBeforeLoop &&
              sizeof kWholeCountDelayLoop == sizeof kDelayLoop);
static_assert(sizeof kWholeCountCalibration == kDelayCountStoreAt + 3);

// crtState bits.
inline constexpr uint16_t kCrtAnalysed = 0x01;
inline constexpr uint16_t kCrtExitRoutineOk = 0x02;
inline constexpr uint16_t kCrtCalibrationAtPlace = 0x04;
inline constexpr uint16_t kCrtDelayLoopOk = 0x08;
inline constexpr uint16_t kCrtDelayProcOk = 0x10;
inline constexpr uint16_t kCrtDivisorIs55 = 0x20;
inline constexpr uint16_t kCrtRepairedByUs = 0x41;
inline constexpr uint16_t kCrtZep = 0x80;

// The overflow predictions: divisor x numerator / 55 MHz.
struct OverflowFactor {
  int32_t numerator;
  int32_t denominator;
};
inline constexpr OverflowFactor kPentiumFactor{266, 55};
inline constexpr OverflowFactor kK62Factor{525, 55};
// The earlier Delay repair makes every pass of the delay loop about twice
// as long (measured: a stock program that stops from 350,000 DOSBox cycles
// stops again from 750,000 after it), so its calibration overflows at
// about twice the clock rate.
inline constexpr int64_t kSlowerLoopFactor = 2;

}  // namespace veltron
