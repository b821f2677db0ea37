// Prefix bytes, opcode fetching and the expansion of templates.
#include "disasm/decoder.h"

namespace veltron::disasm {

namespace {

// The reg field (bits 3 to 5) of the byte at pos. Read only for templates
// that need it, so that an opcode at the end of the caller's bytes is not
// taken as truncated for want of a byte it never uses.
uint8_t RegFieldAt(DecodeState& state, size_t pos, std::string_view text) {
  if (text.empty() || text[0] != '&') return 0;
  return static_cast<uint8_t>((ByteAt(state, pos) >> 3) & 7);
}

// The suffix byte of a 0Fh 0Fh instruction: the last byte, after the ModR/M
// byte, any SIB byte and any displacement. The address size is the one the
// operands will be formatted with (the 32-bit option applied).
uint8_t SuffixByte3DNow(DecodeState& state) {
  const size_t modrmPos = state.current + 1;
  const uint8_t modrm = ByteAt(state, modrmPos);
  const int mod = modrm >> 6;
  const int rm = modrm & 7;
  size_t extra = 0;
  if (state.addressSize32 != state.code32) {
    if (mod != 3 && rm == 4) {
      extra = 1;
      const uint8_t sib = ByteAt(state, modrmPos + 1);
      if (mod == 0 && (sib & 7) == 5) extra += 4;
    }
    if (mod == 0 && rm == 5) extra += 4;
    if (mod == 1) extra += 1;
    if (mod == 2) extra += 4;
  } else {
    if (mod == 0 && rm == 6) extra = 2;
    if (mod == 1) extra = 1;
    if (mod == 2) extra = 2;
  }
  return ByteAt(state, modrmPos + 1 + extra);
}

}  // namespace

void ResetDecodeState(DecodeState& state, std::span<const uint8_t> bytes, size_t position,
                      uint32_t address, bool code32) {
  state.bytes = bytes;
  state.start = position;
  state.current = position;
  state.length = 0;
  state.address = address;
  state.code32 = code32;
  state.operandSize32 = false;
  state.addressSize32 = false;
  state.segmentOverride = noSegment;
  state.prefixText.clear();
  state.modrmCounted = false;
  state.is3DNow = false;
  state.twoByteOpcode = false;
  state.isString = false;
  state.hasOverride = false;
  state.truncated = false;
  state.templateText.clear();
  state.mnemonic.clear();
  for (auto& operand : state.operands) operand.clear();
  for (auto& record : state.records) record = OperandRecord{};
}

int TemplateDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

bool IsPrefixTemplate(std::string_view text) {
  return text != "ESC:" && text.find(':') != std::string_view::npos;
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

void DecodeOpcode(DecodeState& state) {
  const uint8_t first = ByteAt(state, state.current);
  if (first == 0x0F) {
    state.current += 1;
    state.length += 1;
    state.twoByteOpcode = true;
    const uint8_t second = ByteAt(state, state.current);
    const std::string_view text = OpcodeMap0F[second];
    state.length += 1;
    if (second == 0x0F) {
      // 3DNow!: the suffix byte selects the instruction and is counted last.
      state.is3DNow = true;
      state.templateText = ExpandTemplate(text, SuffixByte3DNow(state));
      return;
    }
    state.templateText = ExpandTemplate(text, RegFieldAt(state, state.current + 1, text));
    return;
  }
  const std::string_view text = OpcodeMap[first];
  state.length += 1;
  state.templateText = ExpandTemplate(text, RegFieldAt(state, state.current + 1, text));
}

void ApplyPrefix(DecodeState& state) {
  const std::string& text = state.templateText;
  switch (text.empty() ? '\0' : text[0]) {
    case 'E': state.segmentOverride = segmentES; break;
    case 'C': state.segmentOverride = segmentCS; break;
    case 'S': state.segmentOverride = segmentSS; break;
    case 'D': state.segmentOverride = segmentDS; break;
    case 'F': state.segmentOverride = segmentFS; break;
    case 'G': state.segmentOverride = segmentGS; break;
    case 'A': state.addressSize32 = true; break;
    case 'O': state.operandSize32 = true; break;
    case 'L':
    case 'R':
      // "LOCK:" becomes "LOCK ", "REPNE:" "REPNE "; the text holds at most 255.
      if (state.prefixText.size() + text.size() <= 255) {
        state.prefixText.append(text, 0, text.size() - 1);
        state.prefixText += ' ';
      }
      break;
    default: break;
  }
  state.current += 1;
}

}  // namespace veltron::disasm
