// An independent check of the decoding: instruction lengths compared with
// binutils' objdump, over generated instructions and over the code of real
// DOS programs. Instructions whose table entries differ on purpose from
// modern processors (see DiffersByDesign) are left out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "disasm/disasm.h"

namespace veltron {
namespace {

namespace fs = std::filesystem;

struct ReferenceInstruction {
  size_t length = 0;
  std::string text;  // objdump's mnemonic and operands
};

bool ObjdumpAvailable() { return std::system("objdump --version > /dev/null 2>&1") == 0; }

// Runs objdump on the bytes and gives its instructions by offset.
std::map<size_t, ReferenceInstruction> RunObjdump(const std::vector<uint8_t>& bytes, bool code32) {
  const fs::path file = fs::temp_directory_path() /
                        ("veltron_disasm_" + std::to_string(::getpid()) + (code32 ? "_32" : "_16") + ".bin");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = std::string("objdump -D -b binary --insn-width=16 -m ") +
                              (code32 ? "i386 " : "i8086 ") + file.string();
  std::map<size_t, ReferenceInstruction> result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    // "     1a3:\t8b 46 fe       \tmov    -0x2(%bp),%ax"
    const std::string line(buffer);
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    const size_t bytesEnd = line.find('\t', colon + 2);
    char* end = nullptr;
    const unsigned long offset = std::strtoul(line.c_str(), &end, 16);
    if (end != line.c_str() + colon) continue;
    ReferenceInstruction instruction;
    std::istringstream hex(line.substr(colon + 2, bytesEnd == std::string::npos ? std::string::npos
                                                                               : bytesEnd - colon - 2));
    std::string pair;
    while (hex >> pair) ++instruction.length;
    if (bytesEnd != std::string::npos) {
      instruction.text = line.substr(bytesEnd + 1);
      while (!instruction.text.empty() && (instruction.text.back() == '\n' || instruction.text.back() == ' '))
        instruction.text.pop_back();
    }
    result[offset] = instruction;
  }
  ::pclose(pipe);
  fs::remove(file);
  return result;
}

bool IsPrefixByte(uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

uint8_t At(const std::vector<uint8_t>& bytes, size_t pos) { return pos < bytes.size() ? bytes[pos] : 0; }

// The instructions whose table entries deliberately differ from what modern
// processors (and so objdump) do: "???" and "??" entries, table forms of
// their own (MOVB at 82h, INVLPG and PSWAPD without operands, LOADALL,
// ??CMPX, the 0Fh 10h to 13h moves), register forms that modern processors
// reuse for other instructions, and the emulator interrupts, which the
// decoder reads as the coprocessor instruction they stand for.
bool DiffersByDesign(const std::vector<uint8_t>& bytes, size_t pos) {
  bool rep = false;
  while (pos < bytes.size() && IsPrefixByte(bytes[pos])) {
    if (bytes[pos] == 0xF2 || bytes[pos] == 0xF3) rep = true;
    ++pos;
  }
  const uint8_t op = At(bytes, pos);
  const uint8_t modrm = At(bytes, pos + 1);
  const int mod = modrm >> 6;
  const int reg = (modrm >> 3) & 7;
  switch (op) {
    case 0x0F: break;
    case 0xD6: case 0xF1: case 0x82: return true;
    case 0x62: case 0x8D: case 0xC4: case 0xC5: return mod == 3;
    case 0x8C: case 0x8E: return reg >= 6;
    case 0x8F: case 0xC6: case 0xC7: return reg != 0;
    case 0xFE: return reg >= 2;
    case 0xFF: return reg == 7 || ((reg == 3 || reg == 5) && mod == 3);
    case 0xCD: return modrm >= 0x34 && modrm <= 0x3E;
    // A REP before anything but a string instruction may make objdump read
    // a different instruction (PAUSE, or the SSE forms after 0Fh).
    default: return rep && !(op >= 0xA4 && op <= 0xAF) && !(op >= 0x6C && op <= 0x6F);
  }
  if (rep) return true;
  const uint8_t second = modrm;
  const uint8_t third = At(bytes, pos + 2);
  const int mod2 = third >> 6;
  const int reg2 = (third >> 3) & 7;
  switch (second) {
    case 0x00: return reg2 >= 6;
    case 0x01: return reg2 == 5 || reg2 == 7 || (mod2 == 3 && reg2 < 4);
    case 0x07: case 0x10: case 0x11: case 0x12: case 0x13: case 0xA6: case 0xA7: return true;
    case 0x71: case 0x72: case 0x73:
      return mod2 != 3 || (reg2 != 2 && reg2 != 4 && reg2 != 6) || (second == 0x73 && reg2 == 4);
    case 0xB2: case 0xB4: case 0xB5: return mod2 == 3;
    case 0xBA: return reg2 < 4;
    case 0xC7: return reg2 != 1 || mod2 == 3;
    default: break;
  }
  return false;
}

// Lines the tables mark as undefined ("???", "??") are left out too: modern
// processors fill most of those places with instructions of their own.
bool UndefinedInTables(const std::string& line) { return line.rfind("???", 0) == 0 || line.rfind("??", 0) == 0; }

struct Mismatch {
  std::string bytes;
  size_t ours;
  size_t reference;
  std::string line;
  std::string text;
};

std::string HexOf(const std::vector<uint8_t>& bytes, size_t pos, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count && pos + i < bytes.size(); ++i) {
    text += digits[bytes[pos + i] >> 4];
    text += digits[bytes[pos + i] & 15];
    text += ' ';
  }
  return text;
}

// Generated instructions: every one-byte and two-byte opcode with every
// mod and r/m field (and, where the reg field selects the instruction, every
// reg field), with and without operand-size, address-size and segment
// prefixes. Each is followed by a few NOPs, so that a wrong length shows at
// the instruction itself.
struct Generated {
  std::vector<uint8_t> image;
  std::vector<size_t> starts;
};

bool RegSelects(bool twoByte, uint8_t op) {
  if (!twoByte) {
    return (op >= 0x80 && op <= 0x83) || op == 0xC0 || op == 0xC1 || (op >= 0xD0 && op <= 0xD3) ||
           op == 0xF6 || op == 0xF7 || op == 0xFE || op == 0xFF || op == 0x8C || op == 0x8E ||
           op == 0x8F || op == 0xC6 || op == 0xC7 || (op >= 0xD8 && op <= 0xDF);
  }
  return op == 0x00 || op == 0x01 || (op >= 0x71 && op <= 0x73) || op == 0xBA || op == 0xC7;
}

std::vector<uint8_t> ModrmBytes(bool all) {
  std::vector<uint8_t> values;
  for (int mod = 0; mod < 4; ++mod) {
    for (int reg = 0; reg < 8; ++reg) {
      for (int rm = 0; rm < 8; ++rm) {
        if (all || reg == (mod * 3 + rm) % 8) values.push_back(static_cast<uint8_t>(mod << 6 | reg << 3 | rm));
      }
    }
  }
  return values;
}

Generated GenerateInstructions(bool code32) {
  std::mt19937 rng(code32 ? 32 : 16);
  Generated generated;
  auto add = [&](std::vector<uint8_t> instruction) {
    // Field bytes after the opcode and ModR/M byte: SIB bytes (base 5
    // included), displacements and immediates.
    while (instruction.size() < 16) instruction.push_back(static_cast<uint8_t>(rng()));
    std::string line;
    size_t length = 0;
    DisassembleInstruction(0, instruction, 0, code32 ? disasmCode32Options : disasmCode16Options, line, length);
    if (UndefinedInTables(line) || line.rfind("PSWAPD", 0) == 0) return;
    if (DiffersByDesign(instruction, 0)) return;
    instruction.resize(length);
    generated.starts.push_back(generated.image.size());
    generated.image.insert(generated.image.end(), instruction.begin(), instruction.end());
    generated.image.insert(generated.image.end(), 4, 0x90);
  };
  const std::vector<std::vector<uint8_t>> prefixSets = {{}, {0x66}, {0x67}, {0x26}};
  for (const auto& prefixes : prefixSets) {
    for (int op = 0; op < 256; ++op) {
      const auto opcode = static_cast<uint8_t>(op);
      if (IsPrefixByte(opcode) || op == 0x0F || op == 0x9B) continue;
      for (const uint8_t modrm : ModrmBytes(RegSelects(false, opcode))) {
        std::vector<uint8_t> instruction = prefixes;
        instruction.push_back(opcode);
        instruction.push_back(modrm);
        add(instruction);
      }
    }
    for (int op = 0; op < 256; ++op) {
      const auto opcode = static_cast<uint8_t>(op);
      // The operand-size prefix turns MMX instructions into SSE2 ones.
      if (!prefixes.empty() && prefixes[0] == 0x66 && op >= 0x60 && op != 0xA0 && !(op >= 0x80 && op <= 0xCF)) {
        continue;
      }
      for (const uint8_t modrm : ModrmBytes(RegSelects(true, opcode))) {
        std::vector<uint8_t> instruction = prefixes;
        instruction.push_back(0x0F);
        instruction.push_back(opcode);
        instruction.push_back(modrm);
        if (op != 0x0F) {
          add(instruction);
          continue;
        }
        // 3DNow!: each suffix of the table, written over the SIB and
        // displacement bytes too, so that it lands wherever the addressing
        // puts it.
        for (const auto& entry : {0xBF, 0x9E, 0x9A, 0xAA, 0xAE, 0x90, 0xA0, 0xB0, 0x94, 0xA4, 0x0D, 0x1D, 0x96,
                                  0x97, 0xB4, 0xA6, 0xA7, 0xB6, 0xB7}) {
          std::vector<uint8_t> withSuffix = instruction;
          withSuffix.insert(withSuffix.end(), 8, static_cast<uint8_t>(entry));
          add(withSuffix);
        }
      }
    }
  }
  for (const char* hex : {"F3A4", "F3A5", "F2AE", "F3AB", "F0010F", "F0FE07", "2EA4", "F36C"}) {
    std::vector<uint8_t> instruction;
    for (const char* p = hex; p[0] && p[1]; p += 2) {
      instruction.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    }
    add(instruction);
  }
  return generated;
}

void CompareGenerated(bool code32) {
  const Generated generated = GenerateInstructions(code32);
  ASSERT_GT(generated.starts.size(), 20000u);
  const auto reference = RunObjdump(generated.image, code32);
  ASSERT_FALSE(reference.empty());
  std::vector<Mismatch> mismatches;
  for (const size_t start : generated.starts) {
    std::string line;
    size_t length = 0;
    DisassembleInstruction(0, generated.image, start, code32 ? disasmCode32Options : disasmCode16Options, line,
                           length);
    const auto found = reference.find(start);
    const size_t theirs = found == reference.end() ? 0 : found->second.length;
    if (theirs != length) {
      mismatches.push_back({HexOf(generated.image, start, 16), length, theirs, line,
                            found == reference.end() ? "" : found->second.text});
    }
  }
  for (size_t i = 0; i < mismatches.size() && i < 40; ++i) {
    const Mismatch& m = mismatches[i];
    ADD_FAILURE() << m.bytes << ": ours " << m.ours << " \"" << m.line
                  << "\", objdump " << m.reference << " \"" << m.text << "\"";
  }
  EXPECT_EQ(mismatches.size(), 0u) << "of " << generated.starts.size() << " instructions";
}

TEST(DisasmObjdump, GeneratedInstructions16) {
  if (!ObjdumpAvailable()) GTEST_SKIP() << "objdump is not installed";
  CompareGenerated(false);
}

TEST(DisasmObjdump, GeneratedInstructions32) {
  if (!ObjdumpAvailable()) GTEST_SKIP() << "objdump is not installed";
  CompareGenerated(true);
}

// The load images of the DOS programs of the corpus (their code and data).
std::vector<std::vector<uint8_t>> CorpusLoadImages() {
  std::vector<std::vector<uint8_t>> images;
  const fs::path dir = fs::path(VELTRON_CORPUS_DIR) / "dos";
  if (!fs::is_directory(dir)) return images;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string folder = entry.path().parent_path().filename().string();
    // Packed programs hold compressed data, not code.
    if (folder == "pklite" || folder == "upx" || folder == "sfx" || folder.rfind("lzexe", 0) == 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 32 || file[0] != 'M' || file[1] != 'Z') continue;
    const size_t header = static_cast<size_t>(file[8] | file[9] << 8) * 16;
    if (header >= file.size()) continue;
    images.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(header), file.end());
  }
  return images;
}

TEST(DisasmObjdump, RealDosCode) {
  if (!ObjdumpAvailable()) GTEST_SKIP() << "objdump is not installed";
  const auto images = CorpusLoadImages();
  if (images.empty()) GTEST_SKIP() << "no DOS programs in " << VELTRON_CORPUS_DIR << "/dos";
  size_t compared = 0;
  std::vector<Mismatch> mismatches;
  for (const auto& image : images) {
    const auto reference = RunObjdump(image, false);
    for (auto it = reference.begin(); it != reference.end(); ++it) {
      const size_t offset = it->first;
      const ReferenceInstruction& theirs = it->second;
      // objdump's own forms: a lone prefix it could not attach, bytes it
      // cannot decode, and WAIT joined to the x87 instruction after it.
      if (theirs.text.empty() || theirs.text.find("(bad)") != std::string::npos ||
          theirs.text.rfind(".byte", 0) == 0 || theirs.length == 0) {
        continue;
      }
      if (theirs.length == 1 && IsPrefixByte(image[offset])) {
        ++it;  // the instruction after it lacks the prefix we count
        if (it == reference.end()) break;
        continue;
      }
      size_t at = offset;
      size_t expected = theirs.length;
      if (image[offset] == 0x9B && theirs.length > 1) {
        ++at;
        --expected;
      }
      if (DiffersByDesign(image, at)) continue;
      std::string line;
      size_t length = 0;
      DisassembleInstruction(static_cast<uint32_t>(at), image, at, disasmCode16Options, line, length);
      if (UndefinedInTables(line) || line.rfind("PSWAPD", 0) == 0) continue;
      // Processors, and objdump, stop an instruction at 15 bytes; the
      // decoder takes any number of prefix bytes.
      if (length > 15) continue;
      ++compared;
      if (length != expected) mismatches.push_back({HexOf(image, at, 12), length, expected, line, theirs.text});
    }
  }
  for (size_t i = 0; i < mismatches.size() && i < 20; ++i) {
    const Mismatch& m = mismatches[i];
    ADD_FAILURE() << m.bytes << ": ours " << m.ours << " \"" << m.line << "\", objdump " << m.reference << " \"" << m.text
                  << "\"";
  }
  EXPECT_EQ(mismatches.size(), 0u) << "of " << compared << " instructions";
  EXPECT_GT(compared, 100000u);
}

}  // namespace
}  // namespace veltron
