// The instruction record that the decoder fills before the line is
// written: operands as values (registers, base, index, scale, displacement,
// immediates, jump targets, x87 stack registers) and the prefixes.
#include <gtest/gtest.h>

#include "disasm/decoder.h"
#include "disasm_test_support.h"

namespace veltron {
namespace {

using disasm::Instruction;
using disasm::Operand;
using disasm::OperandKind;
using disasm::RegisterClass;
using disasm_test::HexBytes;

Instruction DecodeRecord(const std::vector<uint8_t>& bytes, bool code32 = false, uint32_t address = 0) {
  disasm::Decoder decoder;
  EXPECT_TRUE(disasm::DecodeInstruction(decoder, disasm::Tables(), bytes, 0, address, code32));
  return decoder.insn;
}

TEST(DisasmRecord, MemoryOperandsCarryTheirParts) {
  // 32-bit: MOV EAX,DWORD PTR[4*EAX+00001000] - no base, index EAX, scale 4.
  Instruction sib = DecodeRecord(HexBytes("8B 04 85 00 10 00 00"), true);
  EXPECT_EQ(sib.length, 7u);
  EXPECT_EQ(sib.mnemonic, "MOV");
  EXPECT_EQ(sib.operands[0].kind, OperandKind::Register);
  EXPECT_EQ(sib.operands[0].size, 'd');
  const Operand& memory = sib.operands[1];
  EXPECT_EQ(memory.kind, OperandKind::Memory);
  EXPECT_TRUE(memory.memory);
  EXPECT_TRUE(memory.address32);
  EXPECT_EQ(memory.base, -1);
  EXPECT_EQ(memory.index, 0);
  EXPECT_EQ(memory.scale, 2);
  EXPECT_EQ(memory.fieldBytes, 4);
  EXPECT_EQ(memory.value, 0x1000u);

  // 16-bit: ES: MOV AX,WORD PTR[BP-02] - base BP, a negative byte displacement.
  Instruction bp = DecodeRecord(HexBytes("26 8B 46 FE"));
  EXPECT_EQ(bp.length, 4u);
  EXPECT_EQ(bp.segmentOverride, disasm::segmentES);
  EXPECT_EQ(bp.operands[1].base, 5);
  EXPECT_EQ(bp.operands[1].index, -1);
  EXPECT_TRUE(bp.operands[1].negative);
  EXPECT_EQ(bp.operands[1].value, 2u);
}

TEST(DisasmRecord, ImmediatesJumpsAndPrefixes) {
  // IMUL AX,BX,05: three operands, the immediate last.
  Instruction imul = DecodeRecord(HexBytes("6B C3 05"));
  EXPECT_EQ(imul.operands[1].reg, 3);
  EXPECT_EQ(imul.operands[2].kind, OperandKind::Immediate);
  EXPECT_EQ(imul.operands[2].value, 5u);

  // JZ -02 at 0100h: the target is the jump itself.
  Instruction jump = DecodeRecord(HexBytes("74 FE"), false, 0x100);
  EXPECT_EQ(jump.operands[0].kind, OperandKind::Jump);
  EXPECT_TRUE(jump.operands[0].negative);
  EXPECT_EQ(jump.operands[0].target, 0x100);
  EXPECT_FALSE(jump.operands[0].longTarget);

  // LOCK REP MOVSB: both prefix texts in order, the size on the mnemonic.
  Instruction movs = DecodeRecord(HexBytes("F0 F3 A4"));
  EXPECT_EQ(std::string_view(movs.prefixText, movs.prefixSize), "LOCK REP ");
  EXPECT_TRUE(movs.isString);
  EXPECT_FALSE(movs.hasOverride);
  EXPECT_EQ(std::string_view(movs.suffix, movs.suffixSize), "B");
}

TEST(DisasmRecord, X87FormsComeFromTheRows) {
  // DCh C1h: FADD ST(1),ST.
  Instruction add = DecodeRecord(HexBytes("DC C1"));
  EXPECT_EQ(add.mnemonic, "FADD");
  EXPECT_EQ(add.operands[0].registerClass, RegisterClass::Stack);
  EXPECT_EQ(add.operands[0].reg, 1);
  EXPECT_EQ(add.operands[1].text, "ST");

  // DFh E0h without WAIT: FNSTSW AX, the "AX" starting the operand part.
  Instruction status = DecodeRecord(HexBytes("DF E0"));
  EXPECT_EQ(status.mnemonic, "FSTSW");
  EXPECT_TRUE(status.noWait);
  EXPECT_TRUE(status.hasRest);
  EXPECT_EQ(status.mnemonicRest, "AX");

  // INT 3Ch 41h 07h: emulated D9h 07h with SS: FLD DWORD PTR[BX] after WAIT.
  Instruction emulated = DecodeRecord(HexBytes("CD 3C 41 07"));
  EXPECT_EQ(emulated.length, 4u);
  EXPECT_TRUE(emulated.waitPrefix);
  EXPECT_EQ(emulated.mnemonic, "FLD");
  EXPECT_EQ(emulated.segmentOverride, disasm::segmentSS);
  EXPECT_EQ(emulated.operands[0].size, 'd');
  EXPECT_EQ(emulated.operands[0].base, 3);
}

TEST(DisasmRecord, TruncatedInstructionsAreReported) {
  disasm::Decoder decoder;
  const std::vector<uint8_t> bytes = HexBytes("B8 00");  // MOV AX,#Iw lacks a byte
  EXPECT_FALSE(disasm::DecodeInstruction(decoder, disasm::Tables(), bytes, 0, 0, false));
}

}  // namespace
}  // namespace veltron
