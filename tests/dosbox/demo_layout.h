// Where the demo program (tests/dos/bp7demo.asm, in its stock layout) and
// any program laid out like Borland Pascal 7 keep their units, and the
// earlier Delay-routine repair applied by hand, as programs repaired years
// ago carry it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures/exe_builder.h"

namespace proofs {
namespace demo {

using fixtures::Bytes;

// The CRT unit's pieces, counted from its first byte.
constexpr size_t kInitialisation = 0x000D;
constexpr size_t kCalibration = kInitialisation + 46 + 61;
constexpr size_t kDivisor = kCalibration + 23;
constexpr size_t kDelayLoop = 0x02C6;
constexpr size_t kDelay = kDelayLoop - 30;

inline uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }

// The System and CRT units: the segments of the first two far calls at the
// entry point.
struct Units {
  size_t headerBytes = 0, entry = 0;
  uint16_t systemSegment = 0, crtSegment = 0;
  size_t systemBase = 0, crtBase = 0;
};

inline Units FindUnits(const Bytes& exe) {
  Units u;
  u.headerBytes = Word(exe, 8) * 16u;
  u.entry = u.headerBytes + Word(exe, 0x16) * 16u + Word(exe, 0x14);
  u.systemSegment = Word(exe, u.entry + 3);
  u.crtSegment = Word(exe, u.entry + 8);
  u.systemBase = u.headerBytes + u.systemSegment * 16u;
  u.crtBase = u.headerBytes + u.crtSegment * 16u;
  return u;
}

}  // namespace demo

// The earlier Delay-routine repair of a stock-layout program: the exit
// routine's relocation entry moved from the far call's segment word (+9) to
// the far jump's (+3); the exit routine becomes JMP FAR System:0113h and a
// compare routine that runs CMP BL,ES:[DI]; PUSHF; CLI; CLI; POPF; RET;
// the delay loop calls that routine (at unit offset 0005h) in place of its
// CMP, which makes every pass about twice as long.
inline fixtures::Bytes WithSlowerLoopRepair(fixtures::Bytes exe) {
  using namespace demo;
  const fixtures::Bytes exitRoutine = {0xEA, 0x13, 0x01, 0x00, 0x00, 0x26, 0x3A, 0x1D, 0x9C, 0xFA, 0xFA, 0x9D, 0xC3};
  const fixtures::Bytes delayLoop = {0x2D, 0x01, 0x00, 0x83, 0xDA, 0x00, 0x72, 0x05, 0xE8, 0x34, 0xFD, 0x74, 0xF3, 0xC3};
  const Units u = FindUnits(exe);
  const uint16_t systemSegment = Word(exe, u.crtBase + 9);
  const size_t table = Word(exe, 0x18);
  int moved = 0;
  for (size_t i = 0; i < Word(exe, 6); ++i) {
    const size_t entry = table + 4 * i;
    if (Word(exe, entry) == 9 && Word(exe, entry + 2) == u.crtSegment) {
      fixtures::PutWord(exe, entry, 3);
      ++moved;
    }
  }
  EXPECT_EQ(moved, 1) << "relocation entries of the exit routine's far call";
  fixtures::Place(exe, u.crtBase, exitRoutine);
  fixtures::PutWord(exe, u.crtBase + 3, systemSegment);
  fixtures::Place(exe, u.crtBase + kDelayLoop, delayLoop);
  return exe;
}

}  // namespace proofs
