// The text console and the keyboard, as the rest of the program sees them.
//
// Output is buffered and written to standard output; the console keeps its
// own model of the cursor (80 x 25 screen, 0-based column internally) and
// never queries the terminal. When standard output is not a terminal the
// screen operations write nothing and text is written unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltron {

enum class TextColor : uint8_t { Black, Green, LightGray };

// --- output -------------------------------------------------------------
void WriteText(std::string_view text);
void WriteChar(char c);
void EndLine();
void ClearScreen();            // clears the current window, cursor to its top left
void ClearToEndOfLine();
int CursorRow();               // 1-based, inside the current window
int CursorColumn();            // 1-based
void GotoXY(int column, int row);  // 1-based, inside the current window
void SetTextColors(TextColor foreground, TextColor background);
// true: lines 2 to 24 of the screen; false: the whole screen.
void SetOutputWindow(bool monitorWindow);
// Column counted from 0; a negative value sets the tab behaviour back to normal.
void SetTabStop(int column);
bool OutputRedirected();
void FlushOutput();

// --- keys ---------------------------------------------------------------
struct KeyPress {
  uint8_t code;  // the character, 0 for an extended key
  uint8_t scan;  // the PC scan code of an extended key
  bool alt;      // the Alt key was held
};
KeyPress ReadKey();
uint8_t ReadCommandKey();
// True when a key is waiting (terminal input only); never consumes it.
bool KeyWaiting();
// A line of input without its line end; end of input gives an empty line.
std::string ReadLine();
// True when no key can come any more: piped input that has ended (found
// without waiting; bytes found on the way stay buffered as keys). A
// terminal's input never ends.
bool InputEnded();
// From now on no key is waited for: every key reads as Esc and every line
// as empty at once, and InputEnded answers true, as after the end of piped
// input. CheckAbortKey still sees Ctrl+C typed on a terminal.
void CloseKeyInput();

// --- terminal queries ------------------------------------------------------
// Whether the process's standard input or output is a terminal (the memory
// double answers from its settings).
bool InputIsTerminal();
bool OutputIsTerminal();

// --- program end ----------------------------------------------------------
// Flushes the output, restores the terminal and ends the program. Code 0
// becomes the code of a remembered failure, so that a run in which a write
// failed never ends as a success.
[[noreturn]] void ExitProgram(int code);
// Remembers a failure that does not end the run (the first one counts).
void RememberFailure(int code);
int RememberedFailure();
// Writes the text, ends the line and ends the program with the code.
[[noreturn]] void FatalError(int code, std::string_view text);
// A waiting key is read and discarded; Ctrl+C ends the program with 255.
void CheckAbortKey();

// --- set-up ---------------------------------------------------------------
// Binds the console to the process's standard output and input (raw mode
// on a terminal, restored on every way out).
void StartHostConsole();

// Test double: output goes into a memory buffer, keys come from `keys`.
// `redirected` chooses how screen operations behave; `keysFromTerminal`
// makes KeyWaiting answer from the buffered keys.
void StartMemoryConsole(bool redirected, std::string_view keys, bool keysFromTerminal = false);
// Everything written since the memory console started (or since the last take).
std::string TakeMemoryOutput();

}  // namespace veltron
