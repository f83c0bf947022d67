// Console on POSIX: file descriptors 0 and 2, termios for the echo, ANSI
// escape sequences for the colour and SIGINT for the interrupt key.
#include "platform/console.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t breakPending = 0;

void onInterrupt(int) {
  if (breakPending) {
    // The first press has not been acted on: the user insists.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  breakPending = 1;
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

bool consoleIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool consoleInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int consoleWidth() {
  winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void consoleWrite(const char* text) { writeAll(STDERR_FILENO, text, strlen(text)); }

void consoleSetErrorStyle(bool on) { consoleWrite(on ? "\x1b[1;31m" : "\x1b[0m"); }

bool consoleReadLine(char* out, int capacity, bool echo) {
  if (!out || capacity <= 0) return false;
  termios saved;
  bool echoOff = !echo && isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (echoOff) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }

  // One byte per read: a buffered read would swallow the lines meant for the
  // following questions when the answers come from a pipe.
  int length = 0;
  bool gotAny = false, ok = true;
  for (;;) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) {
      if (breakPending) {  // the interrupt key cancels the question
        ok = false;
        break;
      }
      continue;
    }
    if (n <= 0) {
      ok = gotAny;  // a last line without line end still counts
      break;
    }
    gotAny = true;
    if (c == '\n') break;
    if (length < capacity - 1) out[length++] = c;
  }
  if (length > 0 && out[length - 1] == '\r') length--;
  out[length] = 0;

  if (echoOff) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    consoleWrite("\n");  // the hidden Enter did not move to a new line
  }
  return ok;
}

void consoleCatchBreak(bool enable) {
  breakPending = 0;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  // No SA_RESTART: a question waiting for input returns, so that the
  // interrupt key also cancels it.
  action.sa_handler = enable ? onInterrupt : SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool consoleTakeBreak() {
  if (!breakPending) return false;
  breakPending = 0;
  return true;
}
