// The capstone side of the whole-process comparison (bench/disasm_vs_peers.sh):
// lists a file of raw 16-bit x86 code one line per instruction, mnemonic and
// operands, as disasm_list_tool does for ours. A byte capstone cannot decode
// is listed as "(bad)" and skipped.
//   capstone_list FILE
#include <capstone/capstone.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: capstone_list FILE\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "capstone_list: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t block[1 << 16];
  for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) bytes.insert(bytes.end(), block, block + n);
  std::fclose(in);

  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_16, &handle) != CS_ERR_OK) return 1;
  cs_insn* insn = cs_malloc(handle);
  static char out[1 << 16];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  const uint8_t* code = bytes.data();
  size_t size = bytes.size();
  uint64_t address = 0;
  while (size > 0) {
    if (cs_disasm_iter(handle, &code, &size, &address, insn)) {
      std::fputs(insn->mnemonic, stdout);
      std::fputc(' ', stdout);
      std::fputs(insn->op_str, stdout);
      std::fputc('\n', stdout);
    } else {
      std::fputs("(bad)\n", stdout);
      ++code;
      --size;
      ++address;
    }
  }
  cs_free(insn, 1);
  cs_close(&handle);
  return 0;
}
