// Listing lines and lengths, byte string by byte string. Blanks in the
// expected lines are significant: the mnemonic is padded to 6 characters
// and followed by one blank before the operands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disasm/disasm.h"
#include "disasm_test_support.h"

namespace veltron {
namespace {

using disasm_test::Decode;
using disasm_test::HexBytes;

constexpr DisasmOptions code16 = disasmCode16Options;
constexpr DisasmOptions code32 = disasmCode32Options;

struct LineCase {
  const char* hex;
  const char* line;
  size_t length;
  DisasmOptions options = code16;
  uint32_t address = 0;
  size_t position = 0;  // where in the bytes the instruction starts
};

void ExpectLines(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::string(c.hex) + " options " + std::to_string(c.options) + " at " +
                 std::to_string(c.position));
    const auto result = Decode(HexBytes(c.hex), c.position, c.options, c.address);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(result.length, c.length);
  }
}

TEST(DisasmLines, OneByteOpcodes) {
  ExpectLines({
      {"90", "NOP    ", 1},
      {"B8 00 10", "MOV    AX,1000", 3},
      {"B8 00 10 00 00", "MOV    EAX,00001000", 5, code32},
      {"B7 7F", "MOV    BH,7F", 2},
      {"40", "INC    AX", 1},
      {"5F", "POP    DI", 1},
      {"91", "XCHG   AX,CX", 1},
      {"97", "XCHG   EAX,EDI", 1, code32},
      {"87 D8", "XCHG   AX,BX", 2},
      {"01 D8", "ADD    AX,BX", 2},
      {"02 C3", "ADD    AL,BL", 2},
      {"3D 34 12", "CMP    AX,1234", 3},
      {"2C 05", "SUB    AL,05", 2},
      {"06", "PUSH   ES", 1},
      {"1F", "POP    DS", 1},
      {"27", "DAA    ", 1},
      {"98", "CBW    ", 1},
      {"98", "CWDE   ", 1, code32},
      {"99", "CWD    ", 1},
      {"99", "CDQ    ", 1, code32},
      {"60", "PUSHA  ", 1},
      {"61", "POPAD  ", 1, code32},
      {"6B C3 05", "IMUL   AX,BX,05", 3},
      {"69 C3 34 12", "IMUL   AX,BX,1234", 4},
      {"68 34 12", "PUSH   1234", 3},
      {"6A FF", "PUSH   FF", 2},
      {"9A 00 10 00 10", "CALL   1000:1000", 5},
      {"EA 00 01 34 12", "JMP    1234:0100", 5},
      {"9C", "PUSHF  WORD PTR", 1},
      {"9D", "POPF   DWORD PTR", 1, code32},
      {"2E 9C", "PUSHF  CS:WORD PTR", 2},
      {"CF", "IRET   ", 1},
      {"CF", "IRETD  ", 1, code32},
      {"C2 08 00", "RET    0008", 3},
      {"CB", "RETF   ", 1},
      {"C8 10 00 01", "ENTER  0010,01", 4},
      {"CC", "INT3   ", 1},
      {"CD 21", "INT    21", 2},
      {"A0 34 12", "MOV    AL,BYTE PTR[1234]", 3},
      {"A3 34 12", "MOV    WORD PTR[1234],AX", 3},
      {"A1 00 10 00 00", "MOV    EAX,DWORD PTR[00001000]", 5, code32},
      {"E4 60", "IN     AL,60", 2},
      {"E7 42", "OUT    42,AX", 2},
      {"EE", "OUT    DX,AL", 1},
      {"ED", "IN     EAX,DX", 1, code32},
      {"D4 0A", "AAM    0A", 2},
      {"D7", "XLAT   ", 1},
      {"8C D8", "MOV    AX,DS", 2},
      {"8E C0", "MOV    ES,AX", 2},
      {"8C F0", "MOV    AX,??", 2},
      {"8D 47 02", "LEA    AX,WORD PTR[BX+02]", 3},
      {"8D C0", "LEA    AX,??", 2},
      {"C4 1E 00 10", "LES    BX,[1000]", 4},
      {"62 07", "BOUND  AX,AWORD PTR[BX]", 2},
      {"8F 07", "POP    WORD PTR[BX]", 2},
      {"C7 07 34 12", "MOV    WORD PTR[BX],1234", 4},
      // The table's own forms: ARPL takes both registers from r/m, and 82h is
      // MOVB with an immediate but no ModR/M byte.
      {"63 C1", "ARPL   CX,CX", 2},
      {"82 C0 01", "MOVB   AL,C0", 2},
      {"D6", "???    ", 1},
      {"F1", "???    ", 1},
      {"F4", "HLT    ", 1},
  });
}

TEST(DisasmLines, RelativeJumps) {
  ExpectLines({
      {"74 10", "JZ     +10 (0112)", 2, code16, 0x0100},
      {"EB FE", "JMP    -02 (0100)", 2, code16, 0x0100},
      {"E8 10 00", "CALL   +0010 (0013)", 3},
      {"E2 FE", "LOOP   -02 (0000)", 2},
      {"E3 05", "JCXZ   +05 (0007)", 2},
      {"7F 7F", "JNLE   +7F (0081)", 2},
      {"0F 84 10 FF", "JZ     -00F0 (FF14)", 4},
      // A target from 10000h on shows eight digits.
      {"E9 00 10", "JMP    +1000 (00010FF3)", 3, code16, 0xFFF0},
      {"EB 0E", "JMP    +0E (00010000)", 2, code16, 0xFFF0},
      // A target below 0 in 16-bit code wraps round within the segment.
      {"EB F0", "JMP    -10 (FFF2)", 2},
      {"66 E8 FE FF FF FF", "CALL   -00000002 (00000004)", 6},
      {"E8 FB FF FF FF", "CALL   -00000005 (00401000)", 5, code32, 0x00401000},
      {"0F 85 00 01 00 00", "JNZ    +00000100 (00401106)", 6, code32, 0x00401000},
      // Prefix bytes belong to the instruction whose end the target counts from.
      {"2E 74 00", "JZ     +00 (0003)", 3},
  });
}

TEST(DisasmLines, StringInstructions) {
  ExpectLines({
      {"F3 A4", "REP MOVSB", 2},
      {"F0 F3 A4", "LOCK REP MOVSB", 3},
      {"F2 AE", "REPNE SCASB", 2},
      {"A5", "MOVSW ", 1},
      {"A5", "MOVSD ", 1, code32},
      {"66 AB", "STOSD ", 2},
      {"AC", "LODSB ", 1},
      {"6D", "INSW  ", 1},
      {"6E", "OUTSB ", 1},
      {"A7", "CMPSW ", 1},
      // With a segment override the operands are shown.
      {"2E A4", "MOVSB  CS:BYTE PTR[DI],CS:BYTE PTR[SI]", 2},
      {"26 AC", "LODSB  AL,ES:BYTE PTR[SI]", 2},
      {"26 AB", "STOSW  ES:WORD PTR[DI],AX", 2},
      {"F3 26 A5", "REP MOVSW ES:WORD PTR[DI],ES:WORD PTR[SI]", 3},
  });
}

TEST(DisasmLines, Prefixes) {
  ExpectLines({
      {"66 40", "INC    EAX", 2},
      {"66 66 40", "INC    EAX", 3},
      {"66 40", "INC    AX", 2, code32},
      {"66 98", "CBW    ", 2, code32},
      {"66 60", "PUSHAD ", 2},
      {"26 8B 07", "MOV    AX,ES:WORD PTR[BX]", 3},
      {"26 2E 8B 07", "MOV    AX,CS:WORD PTR[BX]", 4},
      {"64 A1 00 00", "MOV    AX,FS:WORD PTR[0000]", 4},
      {"65 FF 36 34 12", "PUSH   GS:WORD PTR[1234]", 5},
      {"36 C6 07 05", "MOV    SS:BYTE PTR[BX],05", 4},
      {"3E 3E 3E 90", "NOP    ", 4},
      {"F0 01 0F", "LOCK ADD WORD PTR[BX],CX", 3},
      {"F3 90", "REP NOP ", 2},
      {"67 8B 44 24 08", "MOV    AX,WORD PTR[ESP+08]", 5},
      {"67 8B 46 FE", "MOV    EAX,DWORD PTR[BP-02]", 4, code32},
      {"67 A0 00 10 00 00", "MOV    AL,BYTE PTR[00001000]", 6},
      {"66 A1 00 10 00 00", "MOV    AX,WORD PTR[00001000]", 6, code32},
      {"66 B8 00 00 01 00", "MOV    EAX,00010000", 6},
      {"66 68 78 56 34 12", "PUSH   12345678", 6},
  });
}

TEST(DisasmLines, LongPrefixRunsAreOneInstruction) {
  // 300 operand-size prefixes: more than an 8-bit length could count.
  std::vector<uint8_t> bytes(300, 0x66);
  bytes.push_back(0x40);
  auto result = Decode(bytes);
  EXPECT_EQ(result.line, "INC    EAX");
  EXPECT_EQ(result.length, 301u);

  // The prefix text grows with every REP; the line is cut at 105 characters.
  std::vector<uint8_t> reps(60, 0xF3);
  reps.push_back(0xA4);
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "REP ";
  expected += "MOVSB";
  result = Decode(reps);
  EXPECT_EQ(result.line, expected.substr(0, disasmLineLimit));
  EXPECT_EQ(result.length, 61u);
}

TEST(DisasmLines, Groups) {
  ExpectLines({
      {"80 C3 05", "ADD    BL,05", 3},
      {"83 C0 FF", "ADD    AX,FF", 3},
      {"81 3F 34 12", "CMP    WORD PTR[BX],1234", 4},
      {"80 36 00 10 01", "XOR    BYTE PTR[1000],01", 5},
      {"C1 E0 04", "SHL    AX,04", 3},
      {"D1 F8", "SAR    AX,1", 2},
      {"D0 F0", "SAL    AL,1", 2},
      {"D3 E8", "SHR    AX,CL", 2},
      {"D2 07", "ROL    BYTE PTR[BX],CL", 2},
      // Group 3: TEST takes an immediate of the operand's size, reg 1 too.
      {"F6 C7 05", "TEST   BH,05", 3},
      {"F6 CF 05", "TEST   BH,05", 3},
      {"F7 07 34 12", "TEST   WORD PTR[BX],1234", 4},
      {"F7 C0 78 56 34 12", "TEST   EAX,12345678", 6, code32},
      {"F7 E8", "IMUL   AX", 2},
      {"F7 3F", "IDIV   WORD PTR[BX]", 2},
      {"F6 D8", "NEG    AL", 2},
      {"FE 07", "INC    BYTE PTR[BX]", 2},
      {"FE C9", "DEC    CL", 2},
      // "??" without operands: the ModR/M byte starts the next line.
      {"FE 17", "??     ", 1},
      {"FF 38", "??     ", 1},
      {"FF D3", "CALL   BX", 2},
      {"FF 1F", "CALL   PWORD PTR[BX]", 2},
      {"FF 2F", "JMP    [BX]", 2},
      {"FF E0", "JMP    AX", 2},
      {"FF 76 04", "PUSH   WORD PTR[BP+04]", 3},
      {"FF 06 00 10", "INC    WORD PTR[1000]", 4},
      {"0F 00 D8", "LTR    AX", 3},
      {"0F 00 06 00 10", "SLDT   WORD PTR[1000]", 5},
      {"0F 00 F0", "??     ", 2},
      {"0F 01 16 00 10", "LGDT   SWORD PTR[1000]", 5},
      {"0F 01 1E 00 10", "LIDI   SWORD PTR[1000]", 5},
      {"0F 01 E0", "SMSW   AX", 3},
      {"0F 01 38", "INVLPG ", 2},
      {"0F 01 E8", "??     ", 2},
      {"0F BA E0 05", "BT     AX,05", 4},
      {"0F BA 2F 05", "BTS    WORD PTR[BX],05", 4},
      // "??" keeping the operands of its template counts them.
      {"0F BA 07 05", "??     WORD PTR[BX],05", 4},
      {"0F C7 0F", "CMPXCHG8B QWORD PTR[BX]", 3},
      {"0F C7 17", "??     ", 2},
      {"0F C7 C8", "CMPXCHG8B ??", 3},
  });
}

TEST(DisasmLines, TwoByteOpcodes) {
  ExpectLines({
      {"0F 21 C0", "MOV    EAX,DR0", 3},
      {"0F 22 D8", "MOV    CR3,EAX", 3},
      {"0F 20 C3", "MOV    EBX,CR0", 3},
      {"0F 26 F0", "MOV    TR6,EAX", 3},
      {"0F 02 C3", "LAR    AX,BX", 3},
      {"0F 03 07", "LSL    AX,WORD PTR[BX]", 3},
      {"0F 06", "CLTS   ", 2},
      {"0F 07", "LOADALL ", 2},
      {"0F 0B", "UD2    ", 2},
      {"0F 31", "RDTSC  ", 2},
      {"0F A2", "CPUID  ", 2},
      {"0F A0", "PUSH   FS", 2},
      {"0F A9", "POP    GS", 2},
      {"0F B2 07", "LSS    AX,[BX]", 3},
      {"0F B5 1E 00 10", "LGS    BX,[1000]", 5},
      {"0F B6 C3", "MOVZX  AX,BL", 3},
      {"66 0F BF 07", "MOVSX  EAX,WORD PTR[BX]", 4},
      {"0F B7 07", "MOVZX  EAX,WORD PTR[EDI]", 3, code32},
      {"0F A3 C3", "BT     BX,AX", 3},
      {"0F A4 C3 03", "SHLD   BX,AX,03", 4},
      {"0F AD C3", "SHRD   BX,AX,CL", 3},
      {"0F AF C3", "IMUL   AX,BX", 3},
      {"0F BC C3", "BSF    AX,BX", 3},
      {"0F 44 C3", "CMOVE  AX,BX", 3},
      {"0F 42 07", "CMOVC  AX,WORD PTR[BX]", 3},
      {"0F 4F C3", "CMOVG  EAX,EBX", 3, code32},
      {"0F 94 C0", "SETZ   AL", 3},
      {"0F 9F 07", "SETNLE BYTE PTR[BX]", 3},
      {"0F C8", "BSWAP  EAX", 2},
      {"0F CF", "BSWAP  EDI", 2},
      {"0F C1 07", "XADD   WORD PTR[BX],AX", 3},
      {"0F B1 0F", "CMPXCHG WORD PTR[BX],CX", 3},
      {"0F A6 C0", "??CMPX AL,AL", 3},
      {"0F 10 C0", "MOV    AL,AL", 3},
      {"0F 13 07", "MOV    WORD PTR[BX],AX", 3},
      {"0F 05", "???    ", 2},
      {"0F 40 C0", "???    ", 2},
      {"0F FF", "???    ", 2},
      // 0Fh CDh is BSWAP, never an emulator interrupt.
      {"0F CD 35 07 00", "BSWAP  EBP", 2},
  });
}

TEST(DisasmLines, Mmx) {
  ExpectLines({
      {"0F 6E C0", "MOVD   MM0,EAX", 3},
      {"0F 7E 07", "MOVD   DWORD PTR[BX],MM0", 3},
      {"0F 6F C1", "MOVQ   MM0,MM1", 3},
      {"0F 6F 07", "MOVQ   MM0,DWORD PTR[BX]", 3},
      {"0F 7F 07", "MOVQ   [BX],MM0", 3},
      {"0F 60 C1", "PUNPCKLBW MM0,MM1", 3},
      {"0F 61 07", "PUNPCKLWD MM0,DWORD PTR[BX]", 3},
      {"0F 6B 47 08", "PACKSSDW MM0,QWORD PTR[BX+08]", 4},
      {"0F 64 C1", "PCMPGTB MM0,MM1", 3},
      {"0F 65 C1", "PCMPGTW MM0,MM1", 3},
      {"0F 66 C1", "PCMPGTD MM0,MM1", 3},
      {"0F 67 C1", "PACKUSWB MM0,MM1", 3},
      {"0F 74 DA", "PCMPEQB MM3,MM2", 3},
      {"0F FC C1", "PADDB  MM0,MM1", 3},
      {"0F EF C0", "PXOR   MM0,MM0", 3},
      {"0F F5 0E 00 10", "PMADDWD MM1,QWORD PTR[1000]", 5},
      {"0F 77", "EMMS   ", 2},
      {"0F 72 D1 03", "PSRLD  MM1,03", 4},
      {"0F 71 E2 07", "PSRAW  MM2,07", 4},
      {"0F 73 F3 08", "PSLLQ  MM3,08", 4},
      {"0F 71 C0", "??W    ", 2},
      {"0F 73 D8", "??Q    ", 2},
      {"0F D4 C1", "???    ", 2},
  });
}

TEST(DisasmLines, ThreeDNow) {
  ExpectLines({
      {"0F 0F C1 9E", "PFADD  MM0,MM1", 4},
      {"0F 0F 47 10 9E", "PFADD  MM0,QWORD PTR[BX+10]", 5},
      {"0F 0F 06 00 10 B4", "PFMUL  MM0,QWORD PTR[1000]", 6},
      {"0F 0F D3 BF", "PAVGUSB MM2,MM3", 4},
      {"0F 0F C1 0D", "PI2FD  MM0,MM1", 4},
      {"0F 0F C1 B7", "PMULHRW MM0,MM1", 4},
      {"0F 0F 44 24 08 A6", "PFRCPIT1 MM0,QWORD PTR[ESP+08]", 6, code32},
      // The address-size prefix moves the suffix behind the SIB byte.
      {"67 0F 0F 04 24 9A", "PFSUB  MM0,QWORD PTR[ESP]", 6},
      {"0F 0F 05 00 10 00 00 1D", "PF2ID  MM0,QWORD PTR[00001000]", 8, code32},
      // An unknown suffix shows "??" over three bytes; PSWAPD has no operands.
      {"0F 0F C1 00", "??     ", 3},
      {"0F 0F C1 BB", "PSWAPD ", 3},
      {"0F 0E", "FEMMS  ", 2},
  });
}

TEST(DisasmLines, Addressing16) {
  ExpectLines({
      {"8B 46 FE", "MOV    AX,WORD PTR[BP-02]", 3},
      {"8B 86 00 01", "MOV    AX,WORD PTR[BP+0100]", 4},
      {"8B 06 00 10", "MOV    AX,WORD PTR[1000]", 4},
      {"8B 06 00 F0", "MOV    AX,WORD PTR[F000]", 4},
      {"C6 07 05", "MOV    BYTE PTR[BX],05", 3},
      {"26 C6 07 05", "MOV    ES:BYTE PTR[BX],05", 4},
      {"8B 40 12", "MOV    AX,WORD PTR[BX+SI+12]", 3},
      {"8B 40 80", "MOV    AX,WORD PTR[BX+SI-80]", 3},
      {"8B 40 7F", "MOV    AX,WORD PTR[BX+SI+7F]", 3},
      {"8B 87 00 FF", "MOV    AX,WORD PTR[BX-0100]", 4},
      {"8B 81 00 80", "MOV    AX,WORD PTR[BX+DI-8000]", 4},
      {"8A 5E 00", "MOV    BL,BYTE PTR[BP+00]", 3},
      {"89 0B", "MOV    WORD PTR[BP+DI],CX", 2},
      {"88 24", "MOV    BYTE PTR[SI],AH", 2},
      {"8B 1D", "MOV    BX,WORD PTR[DI]", 2},
      {"C7 46 FE 34 12", "MOV    WORD PTR[BP-02],1234", 5},
  });
}

TEST(DisasmLines, Addressing32) {
  ExpectLines({
      {"8B 44 24 08", "MOV    EAX,DWORD PTR[ESP+08]", 4, code32},
      {"8B 84 24 00 01 00 00", "MOV    EAX,DWORD PTR[ESP+00000100]", 7, code32},
      {"8B 04 85 00 10 00 00", "MOV    EAX,DWORD PTR[4*EAX+00001000]", 7, code32},
      {"8B 05 00 10 00 00", "MOV    EAX,DWORD PTR[00001000]", 6, code32},
      {"8B 04 25 00 10 00 00", "MOV    EAX,DWORD PTR[00001000]", 7, code32},
      {"8B 04 8B", "MOV    EAX,DWORD PTR[EBX+4*ECX]", 3, code32},
      {"8B 0C 4E", "MOV    ECX,DWORD PTR[ESI+2*ECX]", 3, code32},
      {"8B 4C CD F8", "MOV    ECX,DWORD PTR[EBP+8*ECX-08]", 4, code32},
      {"8B 00", "MOV    EAX,DWORD PTR[EAX]", 2, code32},
      {"8B 45 08", "MOV    EAX,DWORD PTR[EBP+08]", 3, code32},
      {"8B 80 00 F0 FF FF", "MOV    EAX,DWORD PTR[EAX-00001000]", 6, code32},
      {"8B 04 C5 F0 FF FF FF", "MOV    EAX,DWORD PTR[8*EAX-00000010]", 7, code32},
      {"C7 05 00 10 00 00 78 56 34 12", "MOV    DWORD PTR[00001000],12345678", 10, code32},
      {"0F B6 04 24", "MOVZX  EAX,BYTE PTR[ESP]", 4, code32},
      {"EA 44 33 22 11 00 10", "JMP    1000:11223344", 7, code32},
      {"66 9A 44 33 22 11 00 10", "CALL   1000:11223344", 8},
      {"FF 15 00 20 40 00", "CALL   DWORD PTR[00402000]", 6, code32},
      {"64 8B 05 00 00 00 00", "MOV    EAX,FS:DWORD PTR[00000000]", 7, code32},
  });
}

TEST(DisasmLines, X87) {
  ExpectLines({
      {"D9 07", "FLD    DWORD PTR[BX]", 2},
      {"DD 07", "FLD    QWORD PTR[BX]", 2},
      {"DB 2F", "FLD    TBYTE PTR[BX]", 2},
      {"D8 C1", "FADD   ST,ST(1)", 2},
      {"D8 D1", "FCOM   ST(1)", 2},
      {"D8 36 00 10", "FDIV   DWORD PTR[1000]", 4},
      {"DC C1", "FADD   ST(1),ST", 2},
      {"DC E9", "FSUB   ST(1),ST", 2},
      {"DC 4E 08", "FMUL   QWORD PTR[BP+08]", 3},
      {"DE E9", "FSUBP  ST(1),ST", 2},
      {"DE C1", "FADDP  ST(1),ST", 2},
      {"DE D9", "FCOMPP ", 2},
      {"DE D8", "???    ", 2},
      {"DE 3F", "FIDIVR WORD PTR[BX]", 2},
      {"DA C1", "FCMOVB ST,ST(1)", 2},
      {"DA E9", "FUCOMPP ", 2},
      {"DA E0", "??     ", 2},
      {"DA 07", "FIADD  DWORD PTR[BX]", 2},
      {"DB E3", "FNINIT ", 2},
      {"9B DB E3", "WAIT   ", 1},
      {"9B DB E3", "FINIT  ", 2, code16, 0, 1},
      {"DB E2", "FCLEX  ", 2},
      {"DB FC", "FRINT2 ", 2},
      {"DB D1", "FCMOVNB ST,ST(1)", 2},
      {"DB C9", "FCMOVEN ST,ST(1)", 2},
      {"DB 1F", "FISTP  DWORD PTR[BX]", 2},
      {"DF E0", "FNSTSW AX ", 2},
      {"9B DF E0", "FSTSW  AX ", 2, code16, 0, 1},
      // Prefix bytes between the WAIT and the opcode are stepped over.
      {"9B 26 DF E0", "FSTSW  AX ", 3, code16, 0, 1},
      {"DF E1", "FSTSW  A ST,ST(1)", 2},
      {"DF E9", "FUCOMIP ST,ST(1)", 2},
      {"DF FC", "FRINEAR ", 2},
      {"DF 2F", "FILD   QWORD PTR[BX]", 2},
      {"DF 37", "FBSTP  TBYTE PTR[BX]", 2},
      {"DF 07", "FILD   WORD PTR[BX]", 2},
      {"DD 3E 00 10", "FNSTSW WORD PTR[1000]", 4},
      {"DD 36 00 10", "FSAVE  [1000]", 4},
      {"DD 26 00 10", "FRSTOR [1000]", 4},
      {"DD D9", "FSTP   ST(1)", 2},
      {"DD FC", "FRICHOP ", 2},
      {"D9 36 00 10", "FNSTENV [1000]", 4},
      {"D9 26 00 10", "FLDENV [1000]", 4},
      {"D9 3E 00 10", "FSTCW  WORD PTR[1000]", 4},
      {"D9 2E 00 10", "FLDCW  WORD PTR[1000]", 4},
      // D9h reg 1 memory has no instruction: no size keyword.
      {"D9 0F", "???    [BX]", 2},
      {"D9 C9", "FXCH   ST(1)", 2},
      {"D9 D0", "FNOP   ", 2},
      {"D9 D1", "???    ", 2},
      {"D9 E8", "FLD1   ", 2},
      {"D9 FE", "FSIN   ", 2},
      {"D9 E6", "FTSTP  C ", 2},
      {"26 D9 47 04", "FLD    ES:DWORD PTR[BX+04]", 4},
      {"D9 44 24 04", "FLD    DWORD PTR[ESP+04]", 4, code32},
  });
}

TEST(DisasmLines, EmulatorInterrupts) {
  ExpectLines({
      {"CD 35 07", "WAIT;FLD DWORD PTR[BX]", 3},
      {"CD 34 46 FE", "WAIT;FADD DWORD PTR[BP-02]", 4},
      {"CD 3C 41 07", "WAIT;FLD SS:DWORD PTR[BX]", 4},
      {"CD 3C 01 07", "WAIT;FLD DS:DWORD PTR[BX]", 4},
      {"CD 3C 83 07", "WAIT;FILD CS:DWORD PTR[BX]", 4},
      {"CD 3C C5 06 00 10", "WAIT;FLD ES:QWORD PTR[1000]", 6},
      {"CD 3B E0", "WAIT;FNSTSW AX ", 3},
      {"CD 37 E3", "WAIT;FNINIT ", 3},
      {"CD 3A D9", "WAIT;FCOMPP ", 3},
      {"CD 39 3E 00 10", "WAIT;FNSTSW WORD PTR[1000]", 5},
      {"CD 34 C1", "WAIT;FADD ST,ST(1)", 3},
      {"CD 3D", "NOP;WAIT ", 2},
      {"CD 3E EC 90", "F87-INT:Sin ", 4},
      {"CD 3E FE 90", "F87-INT:Exp10 ", 4},
      {"CD 3E 00 10", "F87-INT:1000??? ", 4},
      {"CD 3E ED 90", "F87-INT:90ED??? ", 4},
      {"CD 3F", "INT    3F", 2},
      {"CD 33", "INT    33", 2},
      {"2E CD 35 07", "WAIT;FLD CS:DWORD PTR[BX]", 4},
  });
}

TEST(DisasmLines, EndOfTheCallersBytes) {
  // An instruction that needs bytes past the end shows "???" and takes the
  // bytes that are left.
  ExpectLines({
      {"B8 00", "???    ", 2},
      {"26", "???    ", 1},
      {"66 66 66", "???    ", 3},
      {"0F", "???    ", 1},
      {"0F 0F C1", "???    ", 3},
      {"FE", "???    ", 1},
      {"CD", "???    ", 1},
      {"CD 3C", "???    ", 2},
      {"CD 3E EC", "???    ", 3},
      {"9A 00 10 00", "???    ", 4},
      {"8B 04", "???    ", 2, code32},
      {"90 B8 00", "???    ", 2, code16, 0, 1},
      // Complete instructions at the very end need nothing more.
      {"90", "NOP    ", 1},
      {"C3", "RET    ", 1},
      {"0F 31", "RDTSC  ", 2},
      {"CD 3D", "NOP;WAIT ", 2},
  });
  // A position at or past the end reads nothing.
  EXPECT_EQ(Decode(HexBytes("90"), 1).line, "???    ");
  EXPECT_EQ(Decode(HexBytes("90"), 1).length, 1u);
  EXPECT_EQ(Decode({}, 0).length, 1u);
}

}  // namespace
}  // namespace veltron
