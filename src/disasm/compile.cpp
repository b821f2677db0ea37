// The compilation of the text templates into TemplateEntry records, once per
// process: the expansion of groups ("&") and operand lists ("$"), the cut
// into mnemonic and operands, the two operand-size forms of a mnemonic, and
// the prefix bytes.
#include "disasm/decoder.h"

namespace veltron::disasm {

int TemplateDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

std::string ExpandTemplate(std::string_view text, uint8_t selector) {
  std::string result;
  if (text.size() >= 2 && text[0] == '&') {
    const int group = TemplateDigit(text[1]);
    const std::string_view rest = text.substr(2);
    if (group == 9) {
      result = selector == 1 ? "CMPXCHG8B #Mq" : "??";
    } else if (group == 11) {
      result = "??";
      for (const Entry3DNow& entry : Table3DNow) {
        if (entry.suffix == selector) {
          result = entry.text;
          break;
        }
      }
    } else if (group >= 1 && group <= 10) {
      const std::string_view entry = GroupTable[group - 1][selector & 7];
      if (entry == "TEST") {
        // TEST takes an immediate of its operand's size: "#Eb" gives "#Eb,#Ib".
        result = entry;
        result += rest;
        result += ",#I";
        if (rest.size() >= 3) result += rest[2];
      } else if (group == 10) {
        // The size letter goes at the end of the mnemonic, before its blank.
        result = entry;
        const size_t blank = result.find(' ');
        result.insert(blank == std::string::npos ? result.size() : blank, rest);
      } else {
        result = entry;
        result += rest;
      }
    } else {
      result = "??";
    }
  } else {
    result = text;
  }

  const size_t dollar = result.find('$');
  if (dollar != std::string::npos && dollar + 1 < result.size()) {
    const int pattern = TemplateDigit(result[dollar + 1]);
    const std::string_view operands =
        pattern >= 1 && pattern <= 11 ? OperandPatterns[pattern - 1] : std::string_view("??");
    result.replace(dollar, 2, operands);
  }
  return result;
}

namespace {

class Compiler {
 public:
  explicit Compiler(CompiledTables& tables) : tables_(tables) {}

  // Compiles the template of one opcode: one entry, or eight for a group
  // (by the reg field of the byte after the opcode).
  OpcodeSlot Opcode(std::string_view text) {
    OpcodeSlot slot;
    slot.entry = static_cast<uint16_t>(tables_.entries.size());
    slot.group = !text.empty() && text[0] == '&';
    const int count = slot.group ? 8 : 1;
    for (int reg = 0; reg < count; ++reg) Add(ExpandTemplate(text, static_cast<uint8_t>(reg)));
    return slot;
  }

  uint16_t Add(const std::string& text) {
    const auto index = static_cast<uint16_t>(tables_.entries.size());
    TemplateEntry& entry = tables_.entries.emplace_back();
    if (text == "ESC:") {
      entry.escape = true;
      entry.mnemonic16 = entry.mnemonic32 = "ESC:";
      return index;
    }
    if (text.find(':') != std::string::npos) {
      Prefix(text, entry);
      return index;
    }
    Split(text, entry);
    return index;
  }

 private:
  std::string_view Keep(std::string text) { return tables_.texts.emplace_back(std::move(text)); }

  static void Prefix(const std::string& text, TemplateEntry& entry) {
    switch (text[0]) {
      case 'E': entry.prefix = PrefixKind::Segment; entry.segment = segmentES; break;
      case 'C': entry.prefix = PrefixKind::Segment; entry.segment = segmentCS; break;
      case 'S': entry.prefix = PrefixKind::Segment; entry.segment = segmentSS; break;
      case 'D': entry.prefix = PrefixKind::Segment; entry.segment = segmentDS; break;
      case 'F': entry.prefix = PrefixKind::Segment; entry.segment = segmentFS; break;
      case 'G': entry.prefix = PrefixKind::Segment; entry.segment = segmentGS; break;
      case 'A': entry.prefix = PrefixKind::AddressSize; break;
      case 'O': entry.prefix = PrefixKind::OperandSize; break;
      case 'L':
      case 'R':
        entry.prefix = PrefixKind::Text;
        break;
      default:
        // A prefix byte of no known kind only moves on.
        entry.prefix = PrefixKind::Text;
        return;
    }
    if (entry.prefix == PrefixKind::Text) {
      // The template without its ":" and a blank: "LOCK:" gives "LOCK ".
      static const std::string_view texts[] = {"LOCK ", "REP ", "REPNE "};
      const std::string wanted = text.substr(0, text.size() - 1) + ' ';
      for (std::string_view known : texts) {
        if (known == wanted) entry.prefixText = known;
      }
    }
  }

  // The cut into mnemonic and operands: the operand part starts at the
  // first blank (dropped) or, without one, at the first "#" (kept).
  void Split(const std::string& text, TemplateEntry& entry) {
    const size_t blank = text.find(' ');
    const size_t hash = text.find('#');
    const size_t comma = text.find(',');
    std::string mnemonic;
    std::string operands[3];
    size_t split = blank != std::string::npos ? blank : hash;
    if (split == std::string::npos) {
      mnemonic = text;
    } else {
      mnemonic.assign(text, 0, split);
      if (split == blank) ++split;
      if (comma == std::string::npos) {
        operands[0].assign(text, split);
      } else {
        if (comma > split) operands[0].assign(text, split, comma - split);
        const size_t second = text.find(',', comma + 1);
        if (second == std::string::npos) {
          operands[1].assign(text, comma + 1);
        } else {
          operands[1].assign(text, comma + 1, second - comma - 1);
          operands[2].assign(text, second + 1);
        }
      }
    }

    // "CBW/CWDE": the 16- or 32-bit form; "PUSHA/+D": the suffix for 32-bit.
    const size_t slash = mnemonic.find('/');
    if (slash == std::string::npos) {
      entry.mnemonic16 = entry.mnemonic32 = Keep(mnemonic);
    } else {
      entry.mnemonic16 = Keep(mnemonic.substr(0, slash));
      if (slash + 1 < mnemonic.size() && mnemonic[slash + 1] == '+') {
        entry.mnemonic32 = Keep(mnemonic.substr(0, slash) + mnemonic.substr(slash + 2));
      } else {
        entry.mnemonic32 = Keep(mnemonic.substr(slash + 1));
      }
    }
    for (int i = 0; i < 3; ++i) entry.operands[i] = Operand(operands[i]);
  }

  OperandCode Operand(const std::string& text) {
    OperandCode code;
    if (text.empty()) return code;
    if (text[0] == '#') {
      code.kind = OperandCode::Kind::Code;
      code.type = text.size() >= 2 ? text[1] : '\0';
      code.size = text.size() >= 3 ? text[2] : '\0';
    } else if (text[0] == 'e') {
      // A register of operand size: "eAX" shows AX, or EAX with 32-bit size.
      code.kind = OperandCode::Kind::SizedRegister;
      const std::string name = text.substr(1);
      for (int reg = 0; reg < 8; ++reg) {
        if (Registers16[reg] == name) code.reg = static_cast<int8_t>(reg);
      }
      code.text = Keep(name);
      code.text32 = Keep("E" + name);
    } else {
      code.kind = OperandCode::Kind::Literal;
      code.text = Keep(text);
    }
    return code;
  }

  CompiledTables& tables_;
};

CompiledTables* Compile() {
  auto* tables = new CompiledTables;
  Compiler compiler(*tables);
  for (int opcode = 0; opcode < 256; ++opcode) {
    tables->map[opcode] = compiler.Opcode(OpcodeMap[opcode]);
    tables->map0F[opcode] = compiler.Opcode(OpcodeMap0F[opcode]);
  }
  // 0Fh 0Fh: the suffix byte selects the entry.
  for (int suffix = 0; suffix < 256; ++suffix) {
    tables->entry3DNow[suffix] = compiler.Add(ExpandTemplate(OpcodeMap0F[0x0F], static_cast<uint8_t>(suffix)));
  }
  return tables;
}

}  // namespace

const CompiledTables& Tables() {
  // Built once and kept for the life of the process.
  static const CompiledTables* const tables = Compile();
  return *tables;
}

}  // namespace veltron::disasm
