// Hostile bytes: random buffers, truncated instructions and endless prefix
// runs never crash, hang or read outside the caller's bytes, and always
// give a length of at least 1.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "disasm/disasm.h"

namespace veltron {
namespace {

// Bytes that steer the decoder into its less travelled paths: prefixes,
// 0Fh escapes, the emulator interrupts, x87 opcodes with and without WAIT,
// groups, and ModR/M bytes with SIB and displacements.
const uint8_t interestingBytes[] = {0x0F, 0x0F, 0x66, 0x67, 0x26, 0x2E, 0x3E, 0x64, 0xF0, 0xF2, 0xF3,
                                    0xCD, 0x34, 0x3B, 0x3C, 0x3D, 0x3E, 0x9B, 0xD8, 0xD9, 0xDB, 0xDD,
                                    0xDF, 0xE0, 0xFC, 0xC7, 0xBA, 0x71, 0xFF, 0x04, 0x05, 0x44, 0x84,
                                    0x24, 0x25, 0x06, 0x9A, 0xEA, 0xE8, 0xA4, 0xAC};

uint8_t RandomByte(std::mt19937& rng) {
  if (rng() % 3 == 0) return interestingBytes[rng() % sizeof interestingBytes];
  return static_cast<uint8_t>(rng());
}

struct Result {
  std::string line;
  size_t length = 0;
};

Result DecodeAt(std::span<const uint8_t> bytes, size_t position, DisasmOptions options) {
  Result result;
  DisassembleInstruction(static_cast<uint32_t>(position), bytes, position, options, result.line,
                         result.length);
  return result;
}

TEST(DisasmFuzz, RandomBuffersStayInsideTheirBytes) {
  std::mt19937 rng(0x5EED);
  const DisasmOptions optionSets[] = {disasmCode16Options, disasmCode32Options};
  for (int round = 0; round < 4000; ++round) {
    const size_t size = 1 + rng() % 40;
    // Allocated to the exact size, so that the sanitizer build catches any
    // read past either end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
    for (size_t i = 0; i < size; ++i) exact[i] = RandomByte(rng);
    const std::span<const uint8_t> bytes(exact.get(), size);

    // The same bytes inside a larger buffer whose surroundings would change
    // the result if they were read: a WAIT before, random bytes after.
    std::vector<uint8_t> framed(size + 64);
    for (size_t i = 0; i < 32; ++i) framed[i] = 0x9B;
    std::memcpy(framed.data() + 32, exact.get(), size);
    for (size_t i = 32 + size; i < framed.size(); ++i) framed[i] = RandomByte(rng);
    const std::span<const uint8_t> inner(framed.data() + 32, size);

    for (size_t position = 0; position < size; ++position) {
      for (const DisasmOptions options : optionSets) {
        const Result result = DecodeAt(bytes, position, options);
        SCOPED_TRACE("round " + std::to_string(round) + " position " + std::to_string(position));
        ASSERT_GE(result.length, 1u);
        ASSERT_LE(result.length, size - position);
        ASSERT_LE(result.line.size(), disasmLineLimit);
        ASSERT_FALSE(result.line.empty());
        const Result again = DecodeAt(inner, position, options);
        ASSERT_EQ(again.line, result.line);
        ASSERT_EQ(again.length, result.length);
      }
    }
  }
}

TEST(DisasmFuzz, EndlessPrefixRunsAreConsumedByOneCall) {
  for (const uint8_t prefix : {0x66, 0x67, 0x26, 0xF0, 0xF3, 0xF2}) {
    SCOPED_TRACE(std::to_string(prefix));
    // A run of one prefix longer than a 16-bit length could count: one call
    // takes it all, as an instruction that runs past the end of the bytes.
    std::vector<uint8_t> run(100000, prefix);
    const Result all = DecodeAt(run, 0, disasmCode16Options);
    EXPECT_EQ(all.length, run.size());
    EXPECT_EQ(all.line, "???    ");
    // Ended by an opcode, the run is one instruction with it.
    run.push_back(0x90);
    const Result ended = DecodeAt(run, 0, disasmCode32Options);
    EXPECT_EQ(ended.length, run.size());
    EXPECT_LE(ended.line.size(), disasmLineLimit);
  }
}

TEST(DisasmFuzz, EveryTwoByteStartDecodes) {
  // Every first and second byte, followed by nothing: exercises each
  // template's reading of absent bytes at the end of the span.
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const uint8_t bytes[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
      for (const DisasmOptions options : {disasmCode16Options, disasmCode32Options}) {
        const Result result = DecodeAt(bytes, 0, options);
        ASSERT_GE(result.length, 1u);
        ASSERT_LE(result.length, 2u);
        const Result tail = DecodeAt(bytes, 1, options);
        ASSERT_EQ(tail.length, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace veltron
