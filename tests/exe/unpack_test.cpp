// The unpacker against programs packed by our own LZEXE- and PKLITE-style
// compressors (tests/fixtures/exe_packers), broken packed files, random
// damage, the packed programs of the corpus, and programs packed by PKLITE
// itself (tests/data).
#include "exe/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fixtures/exe_builder.h"
#include "fixtures/exe_packers.h"
#include "fixtures/pascal_builder.h"

namespace {

using fixtures::Bytes;
using fixtures::DosExe;
using fixtures::PackOptions;
using fixtures::PackStyle;
using veltron::PackedFormat;
using veltron::Unpack;
using veltron::UnpackError;
using veltron::UnpackResult;

uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
// The load image of an MZ file, from its header.
size_t ImageStart(const Bytes& f) { return Word(f, 8) * 16u; }
size_t ImageEnd(const Bytes& f) { return Word(f, 2) == 0 ? Word(f, 4) * 512u : (Word(f, 4) - 1u) * 512 + Word(f, 2); }

// A program larger than one segment: text-like runs, noise, relocations in
// four 64 KB areas, in no particular order.
DosExe LargeProgram() {
  DosExe exe;
  std::mt19937 random(7);
  for (size_t i = 0; i < 200000; ++i)
    exe.image.push_back(i % 3000 < 1500 ? static_cast<uint8_t>("relocated far pointer "[i % 22])
                                        : static_cast<uint8_t>(random()));
  for (uint32_t place : {0x2F000u, 0x00010u, 0x10008u, 0x0FFF0u, 0x30000u, 0x00013u, 0x20001u, 0x00100u})
    exe.relocs.push_back({static_cast<uint16_t>(place & 0x0F), static_cast<uint16_t>(place >> 4)});
  exe.cs = 0x1234;
  exe.ip = 0x0042;
  exe.ss = 0x30D4;
  exe.sp = 0x0800;
  exe.minalloc = 0x0400;
  exe.maxalloc = 0x2000;
  return exe;
}

struct NamedProgram {
  const char* name;
  std::function<DosExe()> build;
};

const NamedProgram kPrograms[] = {
    {"BorlandPascal7", [] { return fixtures::BuildPascalProgram().exe; }},
    {"TurboC2", fixtures::TurboC2Program},
    {"MicrosoftC", fixtures::MicrosoftCProgram},
    {"Large", LargeProgram},
};

// The layouts of the packers: LZEXE 0.90 and 0.91, PKLITE by version word,
// with the loader's code where an unscrambled loader has it, the data where
// the version's loader keeps it.
struct Variant {
  const char* name;
  PackOptions options;
};
constexpr uint16_t kExtra = fixtures::kPkliteExtra, kLarge = fixtures::kPkliteLarge;
const Variant kVariants[] = {
    {"LZEXE 0.90", {.style = PackStyle::Lzexe090}},
    {"LZEXE 0.91", {.style = PackStyle::Lzexe091}},
    {"PKLITE 1.15", {.style = PackStyle::Pklite}},
    {"PKLITE 1.15 without loader code", {.style = PackStyle::Pklite, .pkliteLoaderCode = false}},
    {"PKLITE 1.12 large", {.style = PackStyle::Pklite, .pkliteVersion = kLarge | 0x010C, .pkliteDataAt = 0x290}},
    {"PKLITE 1.12 extra", {.style = PackStyle::Pklite, .pkliteVersion = kExtra | 0x010C, .pkliteDataAt = 0x1E0}},
    {"PKLITE 1.13 large extra",
     {.style = PackStyle::Pklite, .pkliteVersion = kLarge | kExtra | 0x010D, .pkliteDataAt = 0x290}},
    {"PKLITE 1.15 extra, scrambled loader",
     {.style = PackStyle::Pklite, .pkliteVersion = kExtra | 0x010F, .pkliteLoaderCode = false, .pkliteDataAt = 0x200}},
    {"PKLITE 1.15 large extra, scrambled loader",
     {.style = PackStyle::Pklite,
      .pkliteVersion = kLarge | kExtra | 0x010F,
      .pkliteLoaderCode = false,
      .pkliteDataAt = 0x2C0}},
    {"PKLITE 1.50", {.style = PackStyle::Pklite, .pkliteVersion = 0x0132, .pkliteDataAt = 0x1E0}},
    {"PKLITE 2.01 large", {.style = PackStyle::Pklite, .pkliteVersion = kLarge | 0x0201, .pkliteDataAt = 0x2A0}},
    {"PKLITE 2.01, data behind a long loader (ADD BX,imm16)",
     {.style = PackStyle::Pklite, .pkliteVersion = 0x0201, .pkliteDataAt = 0x800}},
};

const Variant& VariantNamed(std::string_view name) {
  for (const Variant& v : kVariants)
    if (v.name == name) return v;
  throw std::invalid_argument(std::string(name));
}

PackedFormat FormatOf(PackStyle style) {
  return style == PackStyle::Lzexe090   ? PackedFormat::Lzexe090
         : style == PackStyle::Lzexe091 ? PackedFormat::Lzexe091
                                        : PackedFormat::Pklite;
}
uint16_t VersionOf(const PackOptions& o) {
  return o.style == PackStyle::Lzexe090 ? 0x0090 : o.style == PackStyle::Lzexe091 ? 0x0091 : o.pkliteVersion;
}
// The packers that keep the relocations as given; the others keep their places.
bool KeepsRelocations(const PackOptions& o) { return o.style == PackStyle::Pklite && (o.pkliteVersion & kExtra) == 0; }

std::vector<uint32_t> LinearPlaces(const std::vector<fixtures::Reloc>& relocs) {
  std::vector<uint32_t> places;
  for (const auto& r : relocs) places.push_back(r.segment * 16u + r.offset);
  std::sort(places.begin(), places.end());
  return places;
}

std::vector<fixtures::Reloc> AsFixtureRelocs(const std::vector<veltron::UnpackedReloc>& relocs) {
  std::vector<fixtures::Reloc> out;
  for (const auto& r : relocs) out.push_back({r.offset, r.segment});
  return out;
}

// pack(program) -> unpack gives the program back: the same image, the same
// relocated places (LZEXE keeps only their order by address), entry point,
// stack and memory; its MZ file is the one the fixture builder makes of it.
// Found by the monitor fuzz target: I (the unpacked view) on a file whose
// header marks it packed but whose load image is empty handed the
// unpacker an empty span, copied from a null pointer.
TEST(Unpack, AnEmptyImageIsNotPackedAndCopiesNothing) {
  EXPECT_EQ(Unpack(std::span<const uint8_t>()).error, UnpackError::NotPacked);
  const std::vector<uint8_t> none;
  EXPECT_EQ(Unpack(none).error, UnpackError::NotPacked);
}

TEST(Unpack, RoundTripOfPackedPrograms) {
  for (const NamedProgram& p : kPrograms) {
    const DosExe exe = p.build();
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(p.name) + ", " + v.name);
      const Bytes packed = fixtures::Pack(exe, v.options);
      ASSERT_LT(packed.size(), Build(exe).size() + 2048);
      const UnpackResult r = Unpack(packed);
      ASSERT_EQ(r.error, UnpackError::None) << veltron::UnpackErrorText(r.error);
      EXPECT_EQ(r.format, FormatOf(v.options.style));
      EXPECT_EQ(r.version, VersionOf(v.options));
      EXPECT_TRUE(r.program.image == exe.image);
      const auto relocs = AsFixtureRelocs(r.program.relocs);
      if (KeepsRelocations(v.options)) {
        ASSERT_EQ(relocs.size(), exe.relocs.size());
        for (size_t i = 0; i < relocs.size(); ++i) {
          EXPECT_EQ(relocs[i].offset, exe.relocs[i].offset);
          EXPECT_EQ(relocs[i].segment, exe.relocs[i].segment);
        }
      } else {
        EXPECT_EQ(LinearPlaces(relocs), LinearPlaces(exe.relocs));
      }
      EXPECT_EQ(r.program.cs, exe.cs);
      EXPECT_EQ(r.program.ip, exe.ip);
      EXPECT_EQ(r.program.ss, exe.ss);
      EXPECT_EQ(r.program.sp, exe.sp);
      // At least what the original asks for; more when the packed program
      // (its image larger than the unpacked one) had more.
      const long spare = static_cast<long>((ImageEnd(packed) - ImageStart(packed) + 15) / 16) -
                         static_cast<long>((exe.image.size() + 15) / 16);
      EXPECT_EQ(r.program.minalloc, std::max<long>(exe.minalloc, spare));
      EXPECT_EQ(r.program.maxalloc, exe.maxalloc);

      DosExe plain = exe;
      plain.relocs = relocs;
      plain.minalloc = r.program.minalloc;
      plain.checksum = 0;
      plain.overlay = 0;
      plain.headerPatches.clear();
      plain.relocStart = 0x1C;
      plain.headerParagraphs.reset();
      EXPECT_TRUE(veltron::BuildMzFile(r.program) == Build(plain));
    }
  }
}

// With extra compression the relocation table comes in groups, each 0FFFh
// paragraphs on from the one before; the loader takes a count of 0 as a
// group of none and does not move on.
TEST(Unpack, PkliteRelocationGroupsMoveOnAsTheLoaderDoes) {
  const UnpackResult r =
      Unpack(fixtures::Pack(fixtures::TurboC2Program(),
                            {.style = PackStyle::Pklite,
                             .pkliteVersion = kExtra | 0x010C,
                             .pkliteDataAt = 0x1E0,
                             .relocTable = Bytes{0, 0, 1, 0, 0x34, 0x12, 2, 0, 0x10, 0, 0xF0, 0xFF, 0xFF, 0xFF}}));
  ASSERT_EQ(r.error, UnpackError::None) << veltron::UnpackErrorText(r.error);
  ASSERT_EQ(r.program.relocs.size(), 3u);
  EXPECT_EQ(r.program.relocs[0].segment, 0);
  EXPECT_EQ(r.program.relocs[0].offset, 0x1234);
  EXPECT_EQ(r.program.relocs[1].segment, 0x0FFF);
  EXPECT_EQ(r.program.relocs[1].offset, 0x0010);
  EXPECT_EQ(r.program.relocs[2].segment, 0x0FFF);
  EXPECT_EQ(r.program.relocs[2].offset, 0xFFF0);
}

// The loader's own code says where its relocation table is: 0.91e's lies
// one byte further than 0.91's.
TEST(Unpack, LzexeRelocationTableWhereTheLoaderLooks) {
  const DosExe exe = LargeProgram();
  const UnpackResult r = Unpack(fixtures::Pack(exe, {.style = PackStyle::Lzexe091, .lzexeTableAt = 0x159}));
  ASSERT_EQ(r.error, UnpackError::None) << veltron::UnpackErrorText(r.error);
  EXPECT_EQ(LinearPlaces(AsFixtureRelocs(r.program.relocs)), LinearPlaces(exe.relocs));
}

// The 0.91 loader adds each distance to the offset in a 16-bit register:
// a place 15 bytes on, then FFF8h further, lands at 7.
TEST(Unpack, LzexeRelocationOffsetWrapsAsInTheLoader) {
  const UnpackResult r = Unpack(fixtures::Pack(
      fixtures::TurboC2Program(), {.style = PackStyle::Lzexe091, .relocTable = Bytes{15, 0, 0xF8, 0xFF, 0, 1, 0}}));
  ASSERT_EQ(r.error, UnpackError::None);
  ASSERT_EQ(r.program.relocs.size(), 2u);
  EXPECT_EQ(r.program.relocs[0].segment * 16 + r.program.relocs[0].offset, 15);
  EXPECT_EQ(r.program.relocs[1].segment * 16 + r.program.relocs[1].offset, 7);
}

// The memory the packed program was given carries over when the packer's
// minimum lies above what the original asked for; "all memory" stays.
TEST(Unpack, MemoryIsThatOfThePackedProgram) {
  DosExe exe = fixtures::TurboC2Program();
  exe.maxalloc = 0xFFFF;
  Bytes packed = fixtures::Pack(exe, {.style = PackStyle::Lzexe091});
  const uint16_t before = Unpack(packed).program.minalloc;
  fixtures::PutWord(packed, 0x0A, static_cast<uint16_t>(Word(packed, 0x0A) + 0x30));
  const UnpackResult r = Unpack(packed);
  ASSERT_EQ(r.error, UnpackError::None);
  EXPECT_EQ(r.program.minalloc, before + 0x30);
  EXPECT_EQ(r.program.maxalloc, 0xFFFF);
}

// The unpacked size is capped at 1 MiB: exactly that much unpacks.
TEST(Unpack, UnpackedSizeIsCappedAtOneMegabyte) {
  for (const char* name : {"LZEXE 0.90", "LZEXE 0.91", "PKLITE 1.15", "PKLITE 1.13 large extra"}) {
    SCOPED_TRACE(name);
    const PackOptions& options = VariantNamed(name).options;
    DosExe exe;
    exe.image.assign(veltron::kMaxUnpackedBytes, 0xF6);
    UnpackResult r = Unpack(fixtures::Pack(exe, options));
    ASSERT_EQ(r.error, UnpackError::None);
    EXPECT_EQ(r.program.image.size(), veltron::kMaxUnpackedBytes);
    exe.image.push_back(0xF6);
    r = Unpack(fixtures::Pack(exe, options));
    EXPECT_EQ(r.error, UnpackError::TooLarge);
    EXPECT_TRUE(r.program.image.empty());
  }
}

// Broken packed files: each gives its error, never a program.
struct BrokenCase {
  const char* name;
  PackStyle style;
  PackOptions options;
  std::function<void(Bytes&)> damage;  // applied to the packed file
  UnpackError expected;
};

size_t LzexeLoader(const Bytes& f) { return ImageStart(f) + Word(f, 0x16) * 16u; }
// The first place of bytes in f (the packers' loader code is filler around them).
size_t FindIn(const Bytes& f, const Bytes& bytes) {
  return static_cast<size_t>(std::search(f.begin(), f.end(), bytes.begin(), bytes.end()) - f.begin());
}
void SetImageEnd(Bytes& f, size_t end) {
  fixtures::PutWord(f, 2, static_cast<uint16_t>(end % 512));
  fixtures::PutWord(f, 4, static_cast<uint16_t>((end + 511) / 512));
}
auto None = [](Bytes&) {};

std::vector<BrokenCase> BrokenCases() {
  using O = PackOptions;
  const auto v91 = PackStyle::Lzexe091, v90 = PackStyle::Lzexe090, pk = PackStyle::Pklite;
  return {
      {"no MZ signature", v91, {}, [](Bytes& f) { f[0] = 'X'; }, UnpackError::NotPacked},
      {"no packer mark", v91, {}, [](Bytes& f) { f[0x1C] = 'X'; }, UnpackError::NotPacked},
      {"shorter than a header", v91, {}, [](Bytes& f) { f.resize(0x1E); }, UnpackError::NotPacked},
      {"file cut inside the image", v91, {}, [](Bytes& f) { f.resize(f.size() / 2); }, UnpackError::Truncated},
      {"header as long as the image",
       v91,
       {},
       [](Bytes& f) { fixtures::PutWord(f, 8, static_cast<uint16_t>(ImageEnd(f) / 16)); },
       UnpackError::BadHeader},
      {"loader segment behind the image",
       v91,
       {},
       [](Bytes& f) { fixtures::PutWord(f, 0x16, 0xFFFF); },
       UnpackError::BadHeader},
      {"loader longer than the image",
       v91,
       {},
       [](Bytes& f) { fixtures::PutWord(f, LzexeLoader(f) + 0x0C, 0xFFFF); },
       UnpackError::BadHeader},
      {"loader shorter than its table start",
       v90,
       {},
       [](Bytes& f) { fixtures::PutWord(f, LzexeLoader(f) + 0x0C, 0x100); },
       UnpackError::BadHeader},
      {"more data than in front of the loader",
       v91,
       {},
       [](Bytes& f) { fixtures::PutWord(f, LzexeLoader(f) + 0x08, 0x0FFF); },
       UnpackError::BadHeader},
      {"LZEXE data without end mark", v91, O{.endMark = false}, None, UnpackError::Truncated},
      {"LZEXE match before the start", v91, O{.matchBeforeStart = true}, None, UnpackError::BadData},
      {"LZEXE 0.91 relocation table without end", v91, O{.relocTable = Bytes{5, 0, 0x34, 0x12}}, None,
       UnpackError::BadRelocations},
      {"LZEXE 0.91 relocations beyond 1 MB", v91,
       O{.relocTable =
             [] {
               Bytes t;
               for (int i = 0; i < 17; ++i) t.insert(t.end(), {0, 0, 0});
               t.insert(t.end(), {1, 0, 1, 0});
               return t;
             }()},
       None, UnpackError::BadRelocations},
      {"PKLITE more than 65535 relocations", pk,
       O{.relocTable =
             [] {
               Bytes t;
               for (int group = 0; group < 258; ++group) {
                 t.insert(t.end(), {group < 257 ? uint8_t{255} : uint8_t{1}, 0, 0});
                 t.insert(t.end(), group < 257 ? 510 : 2, 0);
               }
               t.push_back(0);
               return t;
             }()},
       None, UnpackError::TooManyRelocations},
      {"LZEXE 0.90 relocation table cut short", v90, O{.relocTable = Bytes{0, 0, 3, 0, 8, 0}}, None,
       UnpackError::BadRelocations},
      {"PKLITE 1.20", pk, O{.pkliteVersion = 0x0114}, None, UnpackError::UnknownVersion},
      {"PKLITE load-high flag", pk, O{.pkliteVersion = 0x410F}, None, UnpackError::UnknownVersion},
      {"PKLITE 1.50 extra compression, scrambled loader", pk,
       O{.pkliteVersion = kExtra | 0x0132, .pkliteLoaderCode = false, .pkliteDataAt = 0x1E0}, None,
       UnpackError::UnknownVersion},
      {"PKLITE large version word, loader of the small mode", pk, O{.pkliteVersion = kLarge | 0x010F},
       [](Bytes& f) {
         f[FindIn(f, {0x80, 0xF9}) + 2] = 10;
       },
       UnpackError::UnknownVersion},
      {"PKLITE extra version word, loader copying plain literals", pk,
       O{.pkliteVersion = kExtra | 0x010C, .pkliteDataAt = 0x1E0},
       [](Bytes& f) {
         fixtures::Place(f, FindIn(f, {0x72, 0x0B, 0xAC}), {0x72, 0x08, 0xA4});
       },
       UnpackError::UnknownVersion},
      {"PKLITE loader without its long-match compare",
       pk,
       {},
       [](Bytes& f) {
         f[FindIn(f, {0x80, 0xF9})] = 0x90;
       },
       UnpackError::UnknownVersion},
      {"PKLITE loader pointing into itself",
       pk,
       {},
       [](Bytes& f) {
         f[FindIn(f, {0x83, 0xC3}) + 2] = 0x14;
       },
       UnpackError::BadHeader},
      {"PKLITE loader pointing in front of the image",
       pk,
       {},
       [](Bytes& f) {
         f[FindIn(f, {0x83, 0xC3}) + 2] = 0x80;
       },
       UnpackError::BadHeader},
      {"PKLITE loader pointing behind the image",
       pk,
       {},
       [](Bytes& f) {
         fixtures::Place(f, FindIn(f, {0x83, 0xC3}), {0x81, 0xC3, 0xFF, 0x0F});
       },
       UnpackError::BadHeader},
      {"PKLITE scrambled loader, image ends before its data", pk, O{.pkliteLoaderCode = false},
       [](Bytes& f) { SetImageEnd(f, ImageStart(f) + 0x1D0); }, UnpackError::BadHeader},
      {"PKLITE entry point moved",
       pk,
       {},
       [](Bytes& f) { fixtures::PutWord(f, 0x14, 0x0102); },
       UnpackError::BadHeader},
      {"PKLITE image ends before its data",
       pk,
       {},
       [](Bytes& f) { SetImageEnd(f, ImageStart(f) + 0x1D0); },
       UnpackError::BadHeader},
      {"PKLITE data without end mark", pk, O{.endMark = false}, None, UnpackError::Truncated},
      {"PKLITE match before the start", pk, O{.matchBeforeStart = true}, None, UnpackError::BadData},
      {"PKLITE relocation table cut short",
       pk,
       {},
       [](Bytes& f) { SetImageEnd(f, ImageEnd(f) - 9); },
       UnpackError::BadRelocations},
      {"PKLITE large data without end mark", pk, O{.pkliteVersion = kLarge | 0x010F, .endMark = false}, None,
       UnpackError::Truncated},
      {"PKLITE relocation groups without end", pk,
       O{.pkliteVersion = kExtra | 0x010C,
         .pkliteDataAt = 0x1E0,
         .relocTable = Bytes{5, 0, 0x34, 0x12},
         .footer = false},
       None, UnpackError::BadRelocations},
      {"PKLITE relocation groups beyond 1 MB", pk,
       O{.pkliteVersion = kExtra | 0x010C,
         .pkliteDataAt = 0x1E0,
         .relocTable =
             [] {
               Bytes t;
               for (int group = 0; group < 18; ++group) t.insert(t.end(), {1, 0, 0, 0});
               t.insert(t.end(), {0xFF, 0xFF});
               return t;
             }()},
       None, UnpackError::BadRelocations},
      {"PKLITE without registers", pk, O{.footer = false}, None, UnpackError::Truncated},
      {"PKLITE registers cut short", pk, {}, [](Bytes& f) { SetImageEnd(f, ImageEnd(f) - 3); }, UnpackError::Truncated},
  };
}

TEST(Unpack, BrokenPackedFilesGiveTheirError) {
  // Where the damage lets the decoder read on into what follows its data,
  // the error depends on those bytes: a program whose bytes stay as they are.
  fixtures::PascalOptions program;
  program.version = fixtures::PascalVersion::Tp60;
  const DosExe exe = fixtures::BuildPascalProgram(program).exe;
  for (const BrokenCase& c : BrokenCases()) {
    SCOPED_TRACE(c.name);
    PackOptions options = c.options;
    options.style = c.style;
    Bytes packed = fixtures::Pack(exe, options);
    c.damage(packed);
    const UnpackResult r = Unpack(packed);
    EXPECT_EQ(r.error, c.expected) << veltron::UnpackErrorText(r.error);
    EXPECT_TRUE(r.program.image.empty() && r.program.relocs.empty());
  }
}

TEST(Unpack, EveryErrorHasItsText) {
  EXPECT_EQ(veltron::UnpackErrorText(UnpackError::None), "");
  for (auto e :
       {UnpackError::NotPacked, UnpackError::UnknownVersion, UnpackError::BadHeader, UnpackError::Truncated,
        UnpackError::BadData, UnpackError::TooLarge, UnpackError::BadRelocations, UnpackError::TooManyRelocations}) {
    EXPECT_EQ(veltron::UnpackErrorText(e).substr(0, 9), "oh dear, ");
  }
  EXPECT_EQ(veltron::UnpackErrorText(UnpackError::Truncated), "oh dear, Packed data ends too early");
}

// Random damage to packed programs: bytes changed, the file cut. Whatever
// comes out, the unpacker ends, stays inside the bytes (the sanitizers
// watch), and what it unpacks keeps within its limits.
TEST(Unpack, RandomDamageNeverBreaksTheUnpacker) {
  std::mt19937 random(20261224);
  const DosExe exe = fixtures::BuildPascalProgram().exe;
  int unpacked = 0, failed = 0;
  for (const char* name :
       {"LZEXE 0.90", "LZEXE 0.91", "PKLITE 1.15", "PKLITE 1.13 large extra", "PKLITE 1.15 extra, scrambled loader"}) {
    const Bytes packed = fixtures::Pack(exe, VariantNamed(name).options);
    for (int round = 0; round < 700; ++round) {
      Bytes damaged = packed;
      const int changes = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < changes; ++i) {
        // Mostly the image, sometimes the header.
        const size_t at = random() % 4 == 0 ? random() % 0x20 : random() % damaged.size();
        damaged[at] = static_cast<uint8_t>(random());
      }
      if (random() % 5 == 0) damaged.resize(random() % damaged.size());
      const UnpackResult r = Unpack(damaged);
      if (r.error == UnpackError::None) {
        ++unpacked;
        EXPECT_LE(r.program.image.size(), veltron::kMaxUnpackedBytes);
        EXPECT_LE(veltron::BuildMzFile(r.program).size(), veltron::kMaxUnpackedBytes + 0x40000);
      } else {
        ++failed;
        EXPECT_FALSE(veltron::UnpackErrorText(r.error).empty());
      }
    }
  }
  EXPECT_GT(unpacked, 0);
  EXPECT_GT(failed, 0);
}

// The packed programs of the corpus unpack to programs whose structure is
// sound. PKLITE keeps a copy of the original header behind the packed
// program's relocation table: the unpacked program matches it.
const std::string kCorpus = VELTRON_CORPUS_DIR;

void ExpectSoundProgram(const veltron::UnpackedProgram& p, size_t packedImage) {
  EXPECT_GT(p.image.size(), packedImage);
  for (const auto& r : p.relocs) EXPECT_LE(r.segment * 16u + r.offset + 2u, p.image.size());
  EXPECT_LT(p.cs * 16u + p.ip, p.image.size());
  EXPECT_LE(p.ss * 16u + p.sp, p.image.size() + p.minalloc * 16u);
  const Bytes mz = veltron::BuildMzFile(p);
  EXPECT_EQ(mz[0], 'M');
  EXPECT_EQ(Word(mz, 6), p.relocs.size());
  EXPECT_EQ(ImageEnd(mz), mz.size());
}

TEST(UnpackCorpus, LzexePackedBorlandPascalProgram) {
  const std::string file = kCorpus + "/dos/lzexe-bp7-crt/EDPASWRD.EXE";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no LZEXE program at " << file;
  const Bytes packed = fixtures::ReadFile(file);
  const UnpackResult r = Unpack(packed);
  ASSERT_EQ(r.error, UnpackError::None) << veltron::UnpackErrorText(r.error);
  EXPECT_EQ(r.format, PackedFormat::Lzexe091);
  ExpectSoundProgram(r.program, ImageEnd(packed) - ImageStart(packed));
  // A Borland Pascal 7 program: the entry point in the main program's
  // segment 0 calls the System unit's initialisation first (CALL FAR).
  EXPECT_EQ(r.program.cs, 0);
  ASSERT_LT(r.program.ip + 5u, r.program.image.size());
  EXPECT_EQ(r.program.image[r.program.ip], 0x9A);
}

TEST(UnpackCorpus, PklitePackedProgramsMatchTheirOriginalHeader) {
  int seen = 0;
  for (const char* sub : {"/dos/pklite", "/dos/pklite-later"}) {
    const std::string folder = kCorpus + sub;
    if (!std::filesystem::is_directory(folder)) {
      std::cout << "no PKLITE programs in " << folder << "\n";
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      const Bytes packed = fixtures::ReadFile(entry.path().string());
      const UnpackResult r = Unpack(packed);
      ASSERT_EQ(r.error, UnpackError::None) << veltron::UnpackErrorText(r.error);
      ++seen;
      ExpectSoundProgram(r.program, ImageEnd(packed) - ImageStart(packed));
      const size_t copy = Word(packed, 0x18) + 4u * Word(packed, 6);  // the original header from its offset 2
      const Bytes original(packed.begin() + static_cast<long>(copy) - 2,
                           packed.begin() + static_cast<long>(copy) + 0x1A);
      EXPECT_EQ(r.program.image.size(), ImageEnd(original) - ImageStart(original));
      EXPECT_EQ(r.program.relocs.size(), Word(original, 6));
      EXPECT_GE(r.program.minalloc, Word(original, 0x0A));
      EXPECT_EQ(r.program.ss, Word(original, 0x0E));
      EXPECT_EQ(r.program.sp, Word(original, 0x10));
      EXPECT_EQ(r.program.ip, Word(original, 0x14));
      EXPECT_EQ(r.program.cs, Word(original, 0x16));
    }
  }
  if (seen == 0) GTEST_SKIP() << "no PKLITE programs in " << kCorpus << "/dos/pklite*";
}

// Programs packed by PKLITE itself (tests/data/README.md): each unpacks to
// the program it was made from, byte for byte, with its relocations in
// their order (with extra compression as PKLITE normalises them) and its
// registers.
struct PackedByPklite {
  const char* packed;
  const char* original;
  uint16_t version;
};
constexpr PackedByPklite kPackedByPklite[] = {
    {"t10cr.exe", "t10cr.unc", 0x110C},  // 1.12, extra compression
    {"h10fr.exe", "h10fr.unc", 0x310F},  // 1.15, large, extra compression (scrambled loader)
    {"t132.exe", "t.unc", 0x0132},       // 1.50
    {"h201.exe", "h.unc", 0x2201},       // 2.01, large
};
const std::string kTestData = std::string(VELTRON_SOURCE_DIR) + "/tests/data/";

TEST(UnpackRealFiles, ProgramsPackedByPkliteUnpackToTheirOriginals) {
  for (const PackedByPklite& f : kPackedByPklite) {
    SCOPED_TRACE(f.packed);
    if (!std::filesystem::exists(kTestData + f.packed) || !std::filesystem::exists(kTestData + f.original))
      GTEST_SKIP() << "no " << f.packed << " or " << f.original << " in " << kTestData << " (see its README.md)";
    const Bytes packed = fixtures::ReadFile(kTestData + f.packed);
    const Bytes original = fixtures::ReadFile(kTestData + f.original);
    const UnpackResult r = Unpack(packed);
    ASSERT_EQ(r.error, UnpackError::None) << veltron::UnpackErrorText(r.error);
    EXPECT_EQ(r.version, f.version);
    const DosExe exe = fixtures::FromMzFile(original);
    EXPECT_TRUE(r.program.image == exe.image) << r.program.image.size() << " bytes, expected " << exe.image.size();
    const auto relocs = AsFixtureRelocs(r.program.relocs);
    ASSERT_EQ(relocs.size(), exe.relocs.size());
    for (size_t i = 0; i < relocs.size(); ++i) {
      EXPECT_EQ(relocs[i].offset, exe.relocs[i].offset) << i;
      EXPECT_EQ(relocs[i].segment, exe.relocs[i].segment) << i;
    }
    EXPECT_EQ(r.program.cs, exe.cs);
    EXPECT_EQ(r.program.ip, exe.ip);
    EXPECT_EQ(r.program.ss, exe.ss);
    EXPECT_EQ(r.program.sp, exe.sp);
    EXPECT_GE(r.program.minalloc, exe.minalloc);
  }
}

}  // namespace
