// The instruction tables: one template per opcode in the template notation
// ("#Eb" operand codes, "$n" shared operand lists, "&n" opcode groups, ":"
// for prefix bytes, "/" for the two operand-size forms of a mnemonic), the
// x87 rows, and the register texts.
#include "disasm/decoder.h"

namespace veltron::disasm {

const std::string_view OpcodeMap[256] = {
    // 00h
    "ADD $1", "ADD $2", "ADD $3", "ADD $4", "ADD $5", "ADD $6", "PUSH ES", "POP ES",
    "OR $1", "OR $2", "OR $3", "OR $4", "OR $5", "OR $6", "PUSH CS", "0F",
    // 10h
    "ADC $1", "ADC $2", "ADC $3", "ADC $4", "ADC $5", "ADC $6", "PUSH SS", "POP SS",
    "SBB $1", "SBB $2", "SBB $3", "SBB $4", "SBB $5", "SBB $6", "PUSH DS", "POP DS",
    // 20h
    "AND $1", "AND $2", "AND $3", "AND $4", "AND $5", "AND $6", "ES:", "DAA",
    "SUB $1", "SUB $2", "SUB $3", "SUB $4", "SUB $5", "SUB $6", "CS:", "DAS",
    // 30h
    "XOR $1", "XOR $2", "XOR $3", "XOR $4", "XOR $5", "XOR $6", "SS:", "AAA",
    "CMP $1", "CMP $2", "CMP $3", "CMP $4", "CMP $5", "CMP $6", "DS:", "AAS",
    // 40h
    "INC eAX", "INC eCX", "INC eDX", "INC eBX", "INC eSP", "INC eBP", "INC eSI", "INC eDI",
    "DEC eAX", "DEC eCX", "DEC eDX", "DEC eBX", "DEC eSP", "DEC eBP", "DEC eSI", "DEC eDI",
    // 50h
    "PUSH eAX", "PUSH eCX", "PUSH eDX", "PUSH eBX", "PUSH eSP", "PUSH eBP", "PUSH eSI", "PUSH eDI",
    "POP eAX", "POP eCX", "POP eDX", "POP eBX", "POP eSP", "POP eBP", "POP eSI", "POP eDI",
    // 60h
    "PUSHA/+D", "POPA/+D", "BOUND#Gv,#Ma", "ARPL#Ew,#Rw", "FS:", "GS:", "Op:", "Ad:",
    "PUSH#Iv", "IMUL $4,#Iv", "PUSH#Ib", "IMUL $4,#Ib", "INS#Xb", "INS#Xv", "OUTS#Yb", "OUTS#Yv",
    // 70h
    "JO #JB", "JNO #JB", "JB #JB", "JNB #JB", "JZ #JB", "JNZ #JB", "JBE #JB", "JNBE #JB",
    "JS #JB", "JNS #JB", "JP #JB", "JNP #JB", "JL #JB", "JNL #JB", "JLE #JB", "JNLE #JB",
    // 80h
    "&1#Eb,#Ib", "&1#Ev,#Iv", "MOVB AL,#Ib", "&1#Ev,#Ib", "TEST $1", "TEST $2", "XCHG $1", "XCHG $2",
    "MOV $1", "MOV $2", "MOV $3", "MOV $4", "MOV#Ew,#Sw", "LEA#Gv,#Mv", "MOV#Sw,#Ew", "POP#Ev",
    // 90h
    "NOP", "XCHG eAX,eCX", "XCHG eAX,eDX", "XCHG eAX,eBX",
    "XCHG eAX,eSP", "XCHG eAX,eBP", "XCHG eAX,eSI", "XCHG eAX,eDI",
    "CBW/CWDE", "CWD/CDQ", "CALL#Ap", "WAIT", "PUSHF#Fv", "POPF#Fv", "SAHF", "LAHF",
    // A0h
    "MOV AL,#Ob", "MOV eAX,#Ov", "MOV#Ob,AL", "MOV#Ov,eAX",
    "MOVS#Xb,#Yb", "MOVS#Xv,#Yv", "CMPS#Xb,#Yb", "CMPS#Xv,#Yv",
    "TEST AL,#Ib", "TEST eAX,#Iv", "STOS#Xb,AL", "STOS#Xv,eAX",
    "LODS AL,#Yb", "LODS eAX,#Yv", "SCAS AL,#Xb", "SCAS eAX,#Xv",
    // B0h
    "MOV AL,#Ib", "MOV CL,#Ib", "MOV DL,#Ib", "MOV BL,#Ib",
    "MOV AH,#Ib", "MOV CH,#Ib", "MOV DH,#Ib", "MOV BH,#Ib",
    "MOV eAX,#Iv", "MOV eCX,#Iv", "MOV eDX,#Iv", "MOV eBX,#Iv",
    "MOV eSP,#Iv", "MOV eBP,#Iv", "MOV eSI,#Iv", "MOV eDI,#Iv",
    // C0h
    "&2#Eb,#Ib", "&2#Ev,#Ib", "RET#Iw", "RET", "LES#Gv,#Mp", "LDS#Gv,#Mp", "MOV#Eb,#Ib", "MOV#Ev,#Iv",
    "ENTER#Iw,#Ib", "LEAVE", "RETF#Iw", "RETF", "INT3", "INT#Ib", "INTO", "IRET#ZD",
    // D0h
    "&2#Eb,1", "&2#Ev,1", "&2#Eb,CL", "&2#Ev,CL", "AAM #Ib", "AAD #Ib", "???", "XLAT",
    "ESC:", "ESC:", "ESC:", "ESC:", "ESC:", "ESC:", "ESC:", "ESC:",
    // E0h
    "LOOPNE#JB", "LOOPE#JB", "LOOP#JB", "JCXZ#JB", "IN AL,#Ib", "IN eAX,#Ib", "OUT#Ib,AL", "OUT#Ib,eAX",
    "CALL#JV", "JMP#JV", "JMP#Ap", "JMP#JB", "IN AL,DX", "IN eAX,DX", "OUT DX,AL", "OUT DX,eAX",
    // F0h
    "LOCK:", "???", "REPNE:", "REP:", "HLT", "CMC", "&3#Eb", "&3#Ev",
    "CLC", "STC", "CLI", "STI", "CLD", "STD", "&4", "&5",
};

// 64h to 67h follow the published MMX opcode map (the greater-than compares
// of bytes, words and double words, then the unsigned pack).
const std::string_view OpcodeMap0F[256] = {
    // 00h
    "&6", "&7", "LAR $8", "LSL $8", "???", "???", "CLTS", "LOADALL",
    "INVD", "WBINVD", "???", "UD2", "???", "???", "FEMMS", "&B",
    // 10h
    "MOV $1", "MOV $4", "MOV $3", "MOV $2", "???", "???", "???", "???",
    "???", "???", "???", "???", "???", "???", "???", "???",
    // 20h
    "MOV #Rd,#Cd", "MOV #Rd,#Dd", "MOV #Cd,#Rd", "MOV #Dd,#Rd", "MOV #Rd,#Td", "???", "MOV #Td,#Rd", "???",
    "???", "???", "???", "???", "???", "???", "???", "???",
    // 30h
    "WRMSR", "RDTSC", "RDMSR", "RDPMC", "???", "???", "???", "???",
    "???", "???", "???", "???", "???", "???", "???", "???",
    // 40h
    "???", "???", "CMOVC$4", "CMOVAE$4", "CMOVE$4", "CMOVNE$4", "CMOVBE$4", "CMOVA$4",
    "CMOVS$4", "CMOVNS$4", "CMOVPE$4", "CMOVNP$4", "CMOVL$4", "CMOVGE$4", "CMOVLE$4", "CMOVG$4",
    // 50h
    "???", "???", "???", "???", "???", "???", "???", "???",
    "???", "???", "???", "???", "???", "???", "???", "???",
    // 60h
    "PUNPCKLBW$A", "PUNPCKLWD$A", "PUNPCKLDQ$A", "PACKSSWB$B", "PCMPGTB$B", "PCMPGTW$B", "PCMPGTD$B", "PACKUSWB$B",
    "PUNPCKHBW$B", "PUNPCKHWD$B", "PUNPCKHDQ$B", "PACKSSDW$B", "???", "???", "MOVD#Pq,#Ed", "MOVQ#Pq,#Qd",
    // 70h
    "???", "&AW", "&AD", "&AQ", "PCMPEQB$B", "PCMPEQW$B", "PCMPEQD$B", "EMMS",
    "???", "???", "???", "???", "???", "???", "MOVD#Ed,#Pd", "MOVQ#Qp,#Pq",
    // 80h
    "JO #JV", "JNO #JV", "JB #JV", "JNB #JV", "JZ #JV", "JNZ #JV", "JBE #JV", "JNBE #JV",
    "JS #JV", "JNS #JV", "JP #JV", "JNP #JV", "JL #JV", "JNL #JV", "JLE #JV", "JNLE #JV",
    // 90h
    "SETO #Eb", "SETNO #Eb", "SETB #Eb", "SETNB #Eb", "SETZ #Eb", "SETNZ #Eb", "SETBE #Eb", "SETNBE #Eb",
    "SETS #Eb", "SETNS #Eb", "SETP #Eb", "SETNP #Eb", "SETL #Eb", "SETNL #Eb", "SETLE #Eb", "SETNLE #Eb",
    // A0h
    "PUSH FS", "POP FS", "CPUID", "BT $2", "SHLD $2,#Ib", "SHLD $2,CL", "??CMPX $1", "??CMPX $2",
    "PUSH GS", "POP GS", "???", "BTS $2", "SHRD $2,#Ib", "SHRD $2,CL", "???", "IMUL $4",
    // B0h
    "CMPXCHG $1", "CMPXCHG $2", "LSS #Gv,#Mp", "BTR $2", "LFS #Gv,#Mp", "LGS #Gv,#Mp", "MOVZX $7", "MOVZX $8",
    "???", "???", "&8 #Ev,#Ib", "BTC $2", "BSF $4", "BSR $4", "MOVSX $7", "MOVSX $8",
    // C0h
    "XADD $1", "XADD $2", "???", "???", "???", "???", "???", "&9",
    "BSWAP EAX", "BSWAP ECX", "BSWAP EDX", "BSWAP EBX", "BSWAP ESP", "BSWAP EBP", "BSWAP ESI", "BSWAP EDI",
    // D0h
    "???", "PSRLW$B", "PSRLD$B", "PSRLQ$B", "???", "PMULLW$B", "???", "???",
    "PSUBUSB$B", "PSUBUSW$B", "???", "PAND$B", "PADDUSB$B", "PADDUSW$B", "???", "PANDN$B",
    // E0h
    "???", "PSRAW$B", "PSRAD$B", "???", "???", "PMULHW$B", "???", "???",
    "PSUBSB$B", "PSUBSW$B", "???", "POR$B", "PADDSB$B", "PADDSW$B", "???", "PXOR$B",
    // F0h
    "???", "PSLLW$B", "PSLLD$B", "PSLLQ$B", "???", "PMADDWD$B", "???", "???",
    "PSUBB$B", "PSUBW$B", "PSUBD$B", "???", "PADDB$B", "PADDW$B", "PADDD$B", "???",
};

const std::string_view GroupTable[10][8] = {
    // 1: immediate arithmetic
    {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"},
    // 2: shifts and rotates
    {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"},
    // 3: unary arithmetic; TEST takes an immediate of the operand's size
    {"TEST", "TEST", "NOT", "NEG", "MUL", "IMUL", "DIV", "IDIV"},
    // 4: FEh
    {"INC #Eb", "DEC #Eb", "??", "??", "??", "??", "??", "??"},
    // 5: FFh
    {"INC #Ev", "DEC #Ev", "CALL #Ev", "CALL #EP", "JMP #Ev", "JMP #Ep", "PUSH #Ev", "??"},
    // 6: 0Fh 00h
    {"SLDT #Ew", "STR #Ew", "LLDT #Ew", "LTR #Ew", "VERR #Ew", "VERW #Ew", "??", "??"},
    // 7: 0Fh 01h
    {"SGDT #Ms", "SIDT #Ms", "LGDT #Ms", "LIDI #Ms", "SMSW #Ew", "??", "LMSW #Ew", "INVLPG"},
    // 8: 0Fh BAh
    {"??", "??", "??", "??", "BT", "BTS", "BTR", "BTC"},
    // 9: 0Fh C7h, decoded by rule (ExpandTemplate)
    {"", "", "", "", "", "", "", ""},
    // 10 (A): 0Fh 71h to 73h, the letter W, D or Q goes after the mnemonic
    {"??", "??", "PSRL $9", "??", "PSRA $9", "??", "PSLL $9", "??"},
};

const Entry3DNow Table3DNow[20] = {
    {0xBF, "PAVGUSB$B"}, {0x9E, "PFADD$B"},    {0x9A, "PFSUB$B"},    {0xAA, "PFSUBR$B"},
    {0xAE, "PFACC$B"},   {0x90, "PFCMPGE$B"},  {0xA0, "PFCMPGT$B"},  {0xB0, "PFCMPEQ$B"},
    {0x94, "PFMIN$B"},   {0xA4, "PFMAX$B"},    {0x0D, "PI2FD$B"},    {0x1D, "PF2ID$B"},
    {0x96, "PFRCP$B"},   {0x97, "PFRSQRT$B"},  {0xB4, "PFMUL$B"},    {0xA6, "PFRCPIT1$B"},
    {0xA7, "PFRSQIT1$B"}, {0xB6, "PFRCPIT2$B"}, {0xB7, "PMULHRW$B"}, {0xBB, "PSWAPD"},
};

const std::string_view OperandPatterns[11] = {
    "#Eb,#Gb", "#Ev,#Gv", "#Gb,#Eb", "#Gv,#Ev", "AL,#Ib", "eAX,#Iv",
    "#Gv,#Eb", "#Gv,#Ew", "#Qq,#Ib", "#Pq,#Qd", "#Pq,#Qq",
};

// ---- x87 ----------------------------------------------------------------

namespace {

// D9h E0h to FFh, four rows of eight by r/m.
const std::string_view d9RegisterE0[32] = {
    "FCHS",  "FABS",   "???",    "???",     "FTST",    "FXAM",    "FTSTP C", "???",
    "FLD1",  "FLDL2T", "FLDL2E", "FLDPI",   "FLDLG2",  "FLDLN2",  "FLDZ",    "???",
    "F2XM1", "FYL2X",  "FPTAN",  "FPATAN",  "FXTRACT", "FPREM1",  "FDECSTP", "FINCSTP",
    "FPREM", "FYL2XP1", "FSQRT", "FSINCOS", "FRNDINT", "FSCALE",  "FSIN",    "FCOS",
};
// DBh E0h to E7h.
const std::string_view dbRegisterE0[8] = {"FENI", "FDISI", "FCLEX", "FINIT", "FSETPM", "???", "???", "???"};

using enum StackOperands;

}  // namespace

// Memory forms: the mnemonic and the size of the operand.
const FpuMemoryRow FpuMemoryRows[8][8] = {
    // D8h
    {{"FADD", 'd', false}, {"FMUL", 'd', false}, {"FCOM", 'd', false}, {"FCOMP", 'd', false},
     {"FSUB", 'd', false}, {"FSUBR", 'd', false}, {"FDIV", 'd', false}, {"FDIVR", 'd', false}},
    // D9h: reg 1 has no instruction and so no operand size
    {{"FLD", 'd', false}, {"???", 'x', false}, {"FST", 'd', false}, {"FSTP", 'd', false},
     {"FLDENV", 'x', false}, {"FLDCW", 'w', false}, {"FSTENV", 'x', true}, {"FSTCW", 'w', false}},
    // DAh
    {{"FIADD", 'd', false}, {"FIMUL", 'd', false}, {"FICOM", 'd', false}, {"FICOMP", 'd', false},
     {"FISUB", 'd', false}, {"FISUBR", 'd', false}, {"FIDIV", 'd', false}, {"FIDIVR", 'd', false}},
    // DBh
    {{"FILD", 'd', false}, {"???", 'd', false}, {"FIST", 'd', false}, {"FISTP", 'd', false},
     {"???", 't', false}, {"FLD", 't', false}, {"???", 't', false}, {"FSTP", 't', false}},
    // DCh
    {{"FADD", 'q', false}, {"FMUL", 'q', false}, {"FCOM", 'q', false}, {"FCOMP", 'q', false},
     {"FSUB", 'q', false}, {"FSUBR", 'q', false}, {"FDIV", 'q', false}, {"FDIVR", 'q', false}},
    // DDh
    {{"FLD", 'q', false}, {"???", 'x', false}, {"FST", 'q', false}, {"FSTP", 'q', false},
     {"FRSTOR", 'x', false}, {"???", 'x', false}, {"FSAVE", 'x', false}, {"FSTSW", 'w', true}},
    // DEh
    {{"FIADD", 'w', false}, {"FIMUL", 'w', false}, {"FICOM", 'w', false}, {"FICOMP", 'w', false},
     {"FISUB", 'w', false}, {"FISUBR", 'w', false}, {"FIDIV", 'w', false}, {"FIDIVR", 'w', false}},
    // DFh
    {{"FILD", 'w', false}, {"???", 'w', false}, {"FIST", 'w', false}, {"FISTP", 'w', false},
     {"FBLD", 't', false}, {"FILD", 'q', false}, {"FBSTP", 't', false}, {"FISTP", 'q', false}},
};

// Register forms: the mnemonic and the stack registers shown.
const FpuRegisterRow FpuRegisterRows[8][8] = {
    // D8h
    {{"FADD", ToTop, nullptr}, {"FMUL", ToTop, nullptr}, {"FCOM", Single, nullptr},
     {"FCOMP", Single, nullptr}, {"FSUB", ToTop, nullptr}, {"FSUBR", ToTop, nullptr},
     {"FDIV", ToTop, nullptr}, {"FDIVR", ToTop, nullptr}},
    // D9h
    {{"FLD", Single, nullptr}, {"FXCH", Single, nullptr}, {"???", None, nullptr},
     {"???", None, nullptr}, {"", None, d9RegisterE0}, {"", None, d9RegisterE0 + 8},
     {"", None, d9RegisterE0 + 16}, {"", None, d9RegisterE0 + 24}},
    // DAh
    {{"FCMOVB", ToTop, nullptr}, {"FCMOVE", ToTop, nullptr}, {"FCMOVBE", ToTop, nullptr},
     {"FCMOVU", ToTop, nullptr}, {"??", None, nullptr}, {"??", None, nullptr},
     {"??", None, nullptr}, {"??", None, nullptr}},
    // DBh
    {{"FCMOVNB", ToTop, nullptr}, {"FCMOVEN", ToTop, nullptr}, {"FCMOVNB", ToTop, nullptr},
     {"FCMOVNU", ToTop, nullptr}, {"", None, dbRegisterE0}, {"FUCOMI", ToTop, nullptr},
     {"FCOMI", ToTop, nullptr}, {"???", ToTop, nullptr}},
    // DCh: the subtractions and divisions with the operands swapped
    {{"FADD", FromTop, nullptr}, {"FMUL", FromTop, nullptr}, {"FCOM", Single, nullptr},
     {"FCOMP", Single, nullptr}, {"FSUBR", FromTop, nullptr}, {"FSUB", FromTop, nullptr},
     {"FDIVR", FromTop, nullptr}, {"FDIV", FromTop, nullptr}},
    // DDh
    {{"FFREE", Single, nullptr}, {"???", Single, nullptr}, {"FST", Single, nullptr},
     {"FSTP", Single, nullptr}, {"FUCOM", Single, nullptr}, {"FUCOMP", Single, nullptr},
     {"???", Single, nullptr}, {"???", Single, nullptr}},
    // DEh
    {{"FADDP", FromTop, nullptr}, {"FMULP", FromTop, nullptr}, {"???", None, nullptr},
     {"???", None, nullptr}, {"FSUBRP", FromTop, nullptr}, {"FSUBP", FromTop, nullptr},
     {"FDIVRP", FromTop, nullptr}, {"FDIVP", FromTop, nullptr}},
    // DFh
    {{"???", ToTop, nullptr}, {"???", ToTop, nullptr}, {"???", ToTop, nullptr},
     {"???", ToTop, nullptr}, {"FSTSW A", ToTop, nullptr}, {"FUCOMIP", ToTop, nullptr},
     {"FCOMIP", ToTop, nullptr}, {"???", ToTop, nullptr}},
};

// Register forms named by their whole ModR/M byte, without operands.
const FpuSpecialForm FpuSpecialForms[8] = {
    {0xD9, 0xD0, "FNOP", false},     {0xDA, 0xE9, "FUCOMPP", false},
    {0xDB, 0xE3, "FINIT", true},     {0xDB, 0xFC, "FRINT2", false},
    {0xDD, 0xFC, "FRICHOP", false},  {0xDE, 0xD9, "FCOMPP", false},
    {0xDF, 0xE0, "FSTSW AX", true},  {0xDF, 0xFC, "FRINEAR", false},
};

const EmulatorFunction EmulatorFunctions[10] = {
    {0xEC, "Sin"}, {0xEE, "Cos"},  {0xF0, "Tan"}, {0xF2, "ArcTan"}, {0xF4, "Log"},
    {0xF6, "Log2"}, {0xF8, "Log10"}, {0xFA, "Exp"}, {0xFC, "Exp2"}, {0xFE, "Exp10"},
};

// ---- Registers ------------------------------------------------------------

const std::string_view Registers16[8] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
const std::string_view Registers8[8] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
const std::string_view SegmentRegisters[8] = {"ES", "CS", "SS", "DS", "FS", "GS", "??", "??"};

}  // namespace veltron::disasm
