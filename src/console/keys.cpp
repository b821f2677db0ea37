// The keys: the terminal made ready for them, their reading and decoding.
#include "console/console.h"
#include "console/console_state.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace veltron {

namespace console_detail {

// Before keys are read: the terminal's modes for them (raw, set only now),
// and what a stop since the last read asks for.
void PrepareKeyRead() {
  if (console.memory) return;
  const bool wasStopped = continued != 0;
  continued = 0;
  // A stop that bypassed the handler (SIGSTOP) may have had the modes reset.
  if (wasStopped && rawModeActive) SetRawModes();
  EnterRawMode();
  continued = 0;  // a stop on the way to the foreground is answered here too
  if (wasStopped || fullScreenSuspended) ShowAgainAfterStop();
}

// After keys were read: the terminal's own modes again, except while the
// full screen shows (its keys come in bursts, and none may echo there).
void FinishKeyRead() {
  if (console.fullScreenDepth == 0) LeaveRawMode();
}

// --- key input -------------------------------------------------------------

size_t KeysAvailable() { return console.keyBuffer.size() - console.keyPos; }

// Waits for more input and appends it to the key buffer; timeoutMs < 0
// waits as long as it takes. False when nothing came (time out, end of
// input). A change of the window's size is handled while waiting.
bool ReadMoreKeys(int timeoutMs) {
  if (console.memory || console.keyEnd) return false;
  if (console.keyPos == console.keyBuffer.size()) {
    console.keyBuffer.clear();
    console.keyPos = 0;
  }
  for (;;) {
    if (continued || fullScreenSuspended) PrepareKeyRead();
    if (windowResized) HandleResize();
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&pfd, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    break;
  }
  char chunk[512];
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    console.keyEnd = true;
    return false;
  }
  console.keyBuffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// The next input byte, waiting for it; -1 at the end of input.
int NextInputByte() {
  if (KeysAvailable() == 0 && !ReadMoreKeys(-1)) return -1;
  return static_cast<unsigned char>(console.keyBuffer[console.keyPos++]);
}

// Decodes the sequence that begins with the Esc just read. Its bytes must
// arrive at once: a sequence still incomplete after a short wait is
// decided with what came.
KeyPress DecodeEscape() {
  --console.keyPos;  // the Esc stays in the buffer while more bytes come
  for (;;) {
    const std::string_view rest = std::string_view(console.keyBuffer).substr(console.keyPos);
    DecodedKey decoded = DecodeKeySequence(rest, false);
    if (decoded.status == SequenceStatus::Incomplete && !ReadMoreKeys(kLoneEscapeMilliseconds)) {
      decoded = DecodeKeySequence(rest, true);
    }
    if (decoded.status == SequenceStatus::Key) {
      console.keyPos += decoded.consumed;
      return decoded.key;
    }
  }
}

KeyPress ReadOneKey() {
  const int b = NextInputByte();
  if (b < 0) return KeyPress{0x1B, 0, false};  // the end of input reads as Esc
  if (b == 0x1B && console.keysFromTerminal) return DecodeEscape();
  if (b == '\n') return KeyPress{0x0D, 0, false};
  return KeyPress{static_cast<uint8_t>(b), 0, false};
}

}  // namespace console_detail

using namespace console_detail;

// --- keys --------------------------------------------------------------------

KeyPress ReadKey() {
  if (console.keysClosed) {
    FlushOutput();
    return KeyPress{0x1B, 0, false};
  }
  // Raw mode before the prompt shows, so that no key typed at it echoes.
  PrepareKeyRead();
  FlushOutput();
  const KeyPress key = ReadOneKey();
  FinishKeyRead();
  return key;
}

uint8_t ReadCommandKey() {
  const KeyPress key = ReadKey();
  if (key.code != 0) {
    if (key.code >= 'a' && key.code <= 'z') return static_cast<uint8_t>(key.code - 'a' + 'A');
    return key.code;
  }
  if (key.alt) return static_cast<uint8_t>((key.scan + 128) % 256);
  return CommandCodeOfScan(key.scan);
}

bool InputEnded() {
  if (console.keysClosed) return true;
  if (console.keysFromTerminal) return false;
  if (KeysAvailable() > 0) return false;
  if (console.memory || console.keyEnd) return true;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (poll(&pfd, 1, 0) <= 0) return false;  // an open pipe with nothing in it yet
  return !ReadMoreKeys(0);
}

void CloseKeyInput() { console.keysClosed = true; }

}  // namespace veltron
