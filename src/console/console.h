// The text console and the keyboard, as the rest of the program sees them.
//
// Output is buffered and written to standard output; the console keeps its
// own model of the cursor (80 x 25 screen, 0-based column internally) and
// never queries the terminal. When standard output is not a terminal the
// screen operations write nothing and text is written unchanged.
//
// On a terminal the report is plain line output; the file monitor takes
// the terminal's alternate screen (EnterFullScreen) and every way out of
// the program gives the terminal back as it was found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/keymap.h"

namespace veltron {

enum class TextColor : uint8_t { Black, Green, LightGray };

// --- output -------------------------------------------------------------
void WriteText(std::string_view text);
void WriteChar(char c);
// Text taken from a file or a file name. Redirected, the bytes go out
// unchanged; on a terminal no byte may form a control sequence: C0
// controls, DEL and C1 controls show as `substitute`, and so does every
// byte from 80h on unless the locale is UTF-8 and the bytes are a valid
// UTF-8 character.
// Answers the columns it took: on a terminal as it shows them (wide
// characters two, combining marks none); redirected, the columns a UTF-8
// terminal gives the unchanged bytes (Utf8TextColumns), so that padding
// lines up when the file is shown there too.
size_t WriteFileText(std::string_view text, char substitute = '?');
// Whether WriteFileText counts columns as a UTF-8 screen does (else one
// column a byte).
bool FileTextColumnsUtf8();
// Text in the DOS code page: the characters of the glyph table (7Fh,
// 81h) show on a terminal as their Unicode glyphs in a UTF-8 locale and
// as ASCII stand-ins otherwise; redirected output gets the bytes it
// always got.
void WriteDosText(std::string_view text);
void EndLine();
void ClearScreen();            // clears the current window, cursor to its top left
void ClearToEndOfLine();
// Blanks the window from the cursor to its end (the cursor stays).
void ClearRestOfWindow();
// A view drawn from the top of the window clears the rest of it first.
void StartViewAtTop();
// Line output: back to column 1 and blank the line.
void EraseCurrentLine();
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
// The full-screen part of the program (nested calls count): on a terminal
// the alternate screen, given back with the terminal's modes reset when
// the outermost part ends or the program ends in any way. A window
// smaller than 80 x 25 shows a one-line message instead; a change of the
// window's size draws the screen again.
void EnterFullScreen();
void LeaveFullScreen();

// --- capture ------------------------------------------------------------
// While a capture is on, nothing written reaches standard output: the text
// goes into the capture's buffer exactly as redirected output is written
// (text from files unchanged, no screen sequences, no pauses), whatever
// standard output is. TakeCapturedOutput hands over what was written since
// the capture started or was last taken; StopOutputCapture drops the rest.
// A run that ends while a capture is on writes what it still holds to
// standard error, so that the reason it ended is not lost.
void StartOutputCapture();
void StopOutputCapture();
bool OutputCaptured();
std::string TakeCapturedOutput();
// Bytes for standard output past any capture (the JSON lines).
void WriteUncaptured(std::string_view bytes);

// --- keys ---------------------------------------------------------------
// One key. From a terminal, escape sequences are decoded; from a pipe
// every byte is one key. A terminal is in raw mode only while keys are
// read (and while the full screen shows); its signal keys stay signals:
// Ctrl+C ends the run as SIGINT does, Ctrl+Z suspends it. A run in the
// background stops when it comes to read the terminal, until it is brought
// to the foreground.
KeyPress ReadKey();
uint8_t ReadCommandKey();
// A line of input without its line end. On a terminal the console's own
// editor: Backspace and Ctrl+H delete, Ctrl+U clears, Enter ends, Esc
// cancels (false). From a pipe a line ends at a newline and the end of
// input gives an empty line.
bool ReadInputLine(std::string& line);
// ReadInputLine; a cancelled line is empty.
std::string ReadLine();
// True when no key can come any more: piped input that has ended (found
// without waiting; bytes found on the way stay buffered as keys). A
// terminal's input never ends.
bool InputEnded();
// From now on no key is waited for: every key reads as Esc and every line
// as empty at once, and InputEnded answers true, as after the end of piped
// input. The terminal's modes are then never changed.
void CloseKeyInput();

// --- terminal queries ------------------------------------------------------
// Whether the process's standard input or output is a terminal (the memory
// double answers from its settings).
bool InputIsTerminal();
bool OutputIsTerminal();

// --- program end ----------------------------------------------------------
// Flushes the output, ends a line left open on the screen, restores the
// terminal and ends the program. Code 0 becomes the code of a remembered
// failure, so that a run in which a write failed never ends as a success.
// The first write to standard output that fails is reported on standard
// error ("write error: ..."), remembered with its DOS code, and nothing
// more is written there.
[[noreturn]] void ExitProgram(int code);
// Remembers a failure that does not end the run (the first one counts).
void RememberFailure(int code);
int RememberedFailure();
// Writes the text, ends the line and ends the program with the code.
[[noreturn]] void FatalError(int code, std::string_view text);
// Called by ExitProgram in place of ending the process, after the output is
// flushed and the terminal restored: a harness that runs the program many
// times in one process installs one that throws. nullptr (the default) ends
// the process; a hook that returns ends it too.
using ExitHook = void (*)(int code);
void SetExitHook(ExitHook hook);

// --- set-up ---------------------------------------------------------------
// Binds the console to the process's standard output and input, without
// touching the terminal's modes; every way out (an exit, SIGTERM, SIGINT,
// SIGHUP, SIGQUIT) gives the terminal back as it was. Colours are left out
// when NO_COLOR is set and not empty.
void StartHostConsole();

// Test double: output goes into a memory buffer, keys come from `keys`.
// `redirected` chooses how screen operations behave; `keysFromTerminal`
// decodes escape sequences and takes the keys as a terminal's
// (InputIsTerminal, an input that never ends). The screen is taken as
// UTF-8 with colours.
void StartMemoryConsole(bool redirected, std::string_view keys, bool keysFromTerminal = false);
// The memory console's screen: UTF-8 or not, colours or not.
void SetMemoryScreen(bool utf8, bool colours);
// Everything written since the memory console started (or since the last take).
std::string TakeMemoryOutput();

}  // namespace veltron
