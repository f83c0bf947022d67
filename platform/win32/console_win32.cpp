// Console on Windows: the handles behind the C runtime's descriptors 0 and 2
// (so that a redirection made through the runtime is honoured), the console
// API for a real console, plain ReadFile/WriteFile for redirected handles.
#include "platform/console.h"

#include <io.h>
#include <string.h>
#include <windows.h>

namespace {

volatile LONG breakPending = 0;
bool styleSaved = false;
WORD savedAttributes = 0;

HANDLE handleOf(int fd) {
  intptr_t h = _get_osfhandle(fd);
  return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

bool isConsole(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

BOOL WINAPI onControlKey(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  // A second press before the first was acted on: let the default handler
  // end the process.
  return InterlockedExchange(&breakPending, 1) == 0 ? TRUE : FALSE;
}

void writeBytes(HANDLE h, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(h, data, size, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

// A console shows wide characters correctly whatever its output code page;
// the narrow text is in the ANSI code page.
void writeConsoleText(HANDLE h, const char* text, int length) {
  WCHAR wide[512];
  while (length > 0) {
    // Convert in pieces of about 256 bytes that never split a double-byte
    // character.
    int piece = 0;
    while (piece < length && piece < 255)
      piece += IsDBCSLeadByte(static_cast<BYTE>(text[piece])) && piece + 1 < length ? 2 : 1;
    int units = MultiByteToWideChar(CP_ACP, 0, text, piece, wide, 512);
    DWORD written;
    if (units > 0) WriteConsoleW(h, wide, static_cast<DWORD>(units), &written, nullptr);
    text += piece;
    length -= piece;
  }
}

}  // namespace

bool consoleIsTerminal() { return isConsole(handleOf(2)); }

bool consoleInputIsTerminal() { return isConsole(handleOf(0)); }

int consoleWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(handleOf(2), &info)) {
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return 80;
}

void consoleWrite(const char* text) {
  HANDLE h = handleOf(2);
  if (h == INVALID_HANDLE_VALUE) return;
  int length = static_cast<int>(strlen(text));
  if (isConsole(h))
    writeConsoleText(h, text, length);
  else
    writeBytes(h, text, static_cast<DWORD>(length));
}

void consoleSetErrorStyle(bool on) {
  HANDLE h = handleOf(2);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (on) {
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    savedAttributes = info.wAttributes;
    styleSaved = true;
    WORD background = info.wAttributes & 0xF0;
    SetConsoleTextAttribute(h, background | FOREGROUND_RED | FOREGROUND_INTENSITY);
  } else if (styleSaved) {
    SetConsoleTextAttribute(h, savedAttributes);
    styleSaved = false;
  }
}

bool consoleReadLine(char* out, int capacity, bool echo) {
  if (!out || capacity <= 0) return false;
  out[0] = 0;
  HANDLE h = handleOf(0);
  if (h == INVALID_HANDLE_VALUE) return false;

  if (!isConsole(h)) {
    // Redirected input: bytes in the ANSI code page, one at a time so that
    // the following lines stay in the pipe for the next questions.
    int length = 0;
    bool gotAny = false;
    for (;;) {
      char c;
      DWORD n = 0;
      if (!ReadFile(h, &c, 1, &n, nullptr) || n == 0) break;
      gotAny = true;
      if (c == '\n') break;
      if (length < capacity - 1) out[length++] = c;
    }
    if (length > 0 && out[length - 1] == '\r') length--;
    out[length] = 0;
    return gotAny;
  }

  DWORD mode = 0;
  GetConsoleMode(h, &mode);
  if (!echo) SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));

  // The console delivers the line in wide characters, ending with CR LF;
  // a line longer than the buffer arrives in several reads.
  WCHAR line[1024];
  int units = 0;
  bool ok = false;
  for (;;) {
    WCHAR piece[256];
    DWORD n = 0;
    if (!ReadConsoleW(h, piece, 256, &n, nullptr) || n == 0) break;  // Ctrl+C or end
    bool end = false;
    for (DWORD i = 0; i < n; i++) {
      if (piece[i] == L'\n') {
        end = true;
        break;
      }
      if (piece[i] != L'\r' && units < 1023) line[units++] = piece[i];
    }
    if (end) {
      ok = true;
      break;
    }
  }
  line[units] = 0;

  if (!echo) {
    SetConsoleMode(h, mode);
    consoleWrite("\r\n");
  }
  if (!ok) return false;
  int bytes = WideCharToMultiByte(CP_ACP, 0, line, -1, out, capacity, nullptr, nullptr);
  if (bytes == 0) {
    // Too long for out: convert into a larger buffer and cut there.
    char whole[4096];
    if (!WideCharToMultiByte(CP_ACP, 0, line, -1, whole, sizeof whole, nullptr, nullptr)) whole[0] = 0;
    size_t keep = strlen(whole);
    if (keep > static_cast<size_t>(capacity) - 1) keep = static_cast<size_t>(capacity) - 1;
    memcpy(out, whole, keep);
    out[keep] = 0;
  }
  return true;
}

void consoleCatchBreak(bool enable) {
  InterlockedExchange(&breakPending, 0);
  SetConsoleCtrlHandler(onControlKey, enable ? TRUE : FALSE);
}

bool consoleTakeBreak() { return InterlockedExchange(&breakPending, 0) != 0; }
