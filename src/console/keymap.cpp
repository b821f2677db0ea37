/*
 * Turns a terminal's bytes into PC scan codes, and scan codes into command codes, by searching
 * fixed tables in which a scan code of 0 means no match. DecodeKeySequence keeps no state between
 * calls: on Incomplete it consumes nothing, and the caller comes back with the same bytes and
 * more, or with final set to force a decision. CommandCodeOfScan is a separate step for a key that
 * has already been decoded.
 */
#include "console/keymap.h"

#include <cstring>

namespace veltron {

namespace {

struct CharScan {
  char c;
  uint8_t scan;
};

// The main block of a US PC keyboard.
constexpr CharScan kCharScans[] = {
    {'\x1b', 0x01}, {'1', 0x02}, {'2', 0x03}, {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07},
    {'7', 0x08}, {'8', 0x09}, {'9', 0x0A}, {'0', 0x0B}, {'-', 0x0C}, {'=', 0x0D}, {'\x7f', 0x0E},
    {'\b', 0x0E}, {'\t', 0x0F}, {'q', 0x10}, {'w', 0x11}, {'e', 0x12}, {'r', 0x13}, {'t', 0x14},
    {'y', 0x15}, {'u', 0x16}, {'i', 0x17}, {'o', 0x18}, {'p', 0x19}, {'[', 0x1A}, {']', 0x1B},
    {'\r', 0x1C}, {'\n', 0x1C}, {'a', 0x1E}, {'s', 0x1F}, {'d', 0x20}, {'f', 0x21}, {'g', 0x22},
    {'h', 0x23}, {'j', 0x24}, {'k', 0x25}, {'l', 0x26}, {';', 0x27}, {'\'', 0x28}, {'`', 0x29},
    {'\\', 0x2B}, {'z', 0x2C}, {'x', 0x2D}, {'c', 0x2E}, {'v', 0x2F}, {'b', 0x30}, {'n', 0x31},
    {'m', 0x32}, {',', 0x33}, {'.', 0x34}, {'/', 0x35}, {' ', 0x39},
};

// Letter forms are stored with number 0 and are told apart by the final byte; the "~" forms share
// that byte and are told apart by the number.
struct SequenceScan {
  char finalByte;
  int number;
  uint8_t scan;
};

// xterm, VT220 and Linux console forms (CSI and SS3 share the letter forms).
constexpr SequenceScan kSequenceScans[] = {
    {'A', 0, 0x48}, {'B', 0, 0x50}, {'C', 0, 0x4D}, {'D', 0, 0x4B}, {'H', 0, 0x47}, {'F', 0, 0x4F},
    {'P', 0, 0x3B}, {'Q', 0, 0x3C}, {'R', 0, 0x3D}, {'S', 0, 0x3E},
    {'~', 1, 0x47}, {'~', 2, 0x52}, {'~', 3, 0x53}, {'~', 4, 0x4F}, {'~', 5, 0x49}, {'~', 6, 0x51},
    {'~', 7, 0x47}, {'~', 8, 0x4F}, {'~', 11, 0x3B}, {'~', 12, 0x3C}, {'~', 13, 0x3D},
    {'~', 14, 0x3E}, {'~', 15, 0x3F}, {'~', 17, 0x40}, {'~', 18, 0x41}, {'~', 19, 0x42},
    {'~', 20, 0x43}, {'~', 21, 0x44}, {'~', 23, 0x57}, {'~', 24, 0x58},
};

struct ScanCommand {
  uint8_t scan;
  uint8_t command;
};

// Cursor keys give their WordStar control codes; F1 to F12 give "a" to "l".
constexpr ScanCommand kScanCommands[] = {
    {0x47, 0x11}, {0x48, 0x05}, {0x49, 0x12}, {0x4B, 0x13}, {0x4D, 0x04}, {0x4F, 0x17},
    {0x50, 0x18}, {0x51, 0x03}, {0x52, 0x16}, {0x53, 0x07}, {0x57, 'k'},  {0x58, 'l'},
};

}  // namespace

uint8_t ScanCodeOfChar(char c) {
  // The table holds lower-case letters only. Shifted symbols such as "!" are not in it and give 0.
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const CharScan& entry : kCharScans) {
    if (entry.c == c) return entry.scan;
  }
  return 0;
}

// With a modifier, cursor up arrives as "A" with number 1 and is looked up as "A" with 0, giving
// 48h. For "~" the 1 must stay, as it names a key of its own (47h).
uint8_t ScanCodeOfSequence(char finalByte, int number) {
  // Letter forms carry "1" as their key number when a modifier follows.
  if (finalByte != '~' && number == 1) number = 0;
  for (const SequenceScan& entry : kSequenceScans) {
    if (entry.finalByte == finalByte && entry.number == number) return entry.scan;
  }
  return 0;
}

uint8_t CommandCodeOfScan(uint8_t scan) {
  // F1 to F10 have consecutive scan codes, so one offset serves: 3Bh + 26h = 61h, "a", and 44h +
  // 26h = 6Ah, "j". F11 and F12 lie apart and come from the table.
  if (scan >= 0x3B && scan <= 0x44) return static_cast<uint8_t>(scan + 0x26);
  for (const ScanCommand& entry : kScanCommands) {
    if (entry.scan == scan) return entry.command;
  }
  // A scan code without an entry, 0 included, acts as the space bar.
  return 0x20;
}

}  // namespace veltron

namespace veltron {

namespace {

constexpr char kEsc = '\x1b';
// Parameter bytes a CSI sequence may carry before its final byte.
constexpr size_t kMaxSequenceParameters = 16;

DecodedKey Decoded(KeyPress key, size_t consumed) { return DecodedKey{SequenceStatus::Key, key, consumed}; }
DecodedKey Incomplete() { return DecodedKey{SequenceStatus::Incomplete, KeyPress{0, 0, false}, 0}; }
KeyPress Extended(uint8_t scan, bool alt) { return KeyPress{0, scan, alt}; }

bool IsParameter(char c) { return (c >= '0' && c <= '9') || c == ';'; }

// Key number and xterm modifier of "number;modifier".
void SplitParameters(std::string_view params, int& number, int& modifier) {
  number = 0;
  modifier = 0;
  size_t i = 0;
  for (; i < params.size() && params[i] != ';'; ++i) number = number * 10 + (params[i] - '0');
  if (i < params.size()) {
    for (++i; i < params.size() && params[i] != ';'; ++i) modifier = modifier * 10 + (params[i] - '0');
  }
  // An absent modifier becomes 1, which is xterm's value for no modifier key held.
  if (modifier == 0) modifier = 1;
}

}  // namespace

DecodedKey DecodeKeySequence(std::string_view bytes, bool final) {
  if (bytes.empty() || bytes[0] != kEsc) return DecodedKey{SequenceStatus::NoSequence, KeyPress{0, 0, false}, 0};
  if (bytes.size() < 2) return final ? Decoded(KeyPress{0x1B, 0, false}, 1) : Incomplete();
  const char introducer = bytes[1];
  // Both bytes are consumed even when the character has no scan code; Esc and "x" give 2Dh with
  // Alt.
  if (introducer != '[' && introducer != 'O') return Decoded(Extended(ScanCodeOfChar(introducer), true), 2);
  // The fallback for sequences that come to nothing: it consumes just two bytes, so whatever
  // follows is read as separate keys.
  const KeyPress altIntroducer = Extended(ScanCodeOfChar(introducer), true);
  // Linux console function keys: ESC [ [ A..E
  if (introducer == '[' && bytes.size() >= 3 && bytes[2] == '[') {
    if (bytes.size() < 4) return final ? Decoded(altIntroducer, 2) : Incomplete();
    const char letter = bytes[3];
    if (letter >= 'A' && letter <= 'E') return Decoded(Extended(static_cast<uint8_t>(0x3B + (letter - 'A')), false), 4);
    // An unknown letter still takes all four bytes, so that none of them is read as typed text.
    return Decoded(Extended(0, false), 4);
  }
  size_t end = 2;
  while (end < bytes.size() && end - 2 < kMaxSequenceParameters && IsParameter(bytes[end])) ++end;
  if (end == bytes.size()) {
    // Cut short: the parameters may still be coming.
    if (!final && end - 2 < kMaxSequenceParameters) return Incomplete();
    // Reached when no more bytes will come, or when the parameters already fill the limit and
    // waiting longer could not help.
    return Decoded(altIntroducer, 2);
  }
  if (end - 2 >= kMaxSequenceParameters) return Decoded(altIntroducer, 2);
  int number = 0;
  int modifier = 1;
  SplitParameters(bytes.substr(2, end - 2), number, modifier);
  // The modifier is 1 plus a bit mask in which 2 is Alt: 3 gives mask 2, so Alt is held; 5 gives
  // mask 4, Ctrl alone, which is not reported.
  const bool alt = modifier > 1 && ((modifier - 1) & 2) != 0;
  // end is the index of the final byte, so the length is one more: for Esc [ 1 ; 3 A it is 5, and
  // 6 bytes are consumed.
  return Decoded(Extended(ScanCodeOfSequence(bytes[end], number), alt), end + 1);
}

}  // namespace veltron
