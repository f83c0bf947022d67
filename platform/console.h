// The text console: standard error for output, standard input for answers.
//
// Used by the terminal front end. Output goes to standard error so that
// standard output stays free for data; answers are read from standard input
// one line at a time, so they can come from a person at a terminal or from a
// pipe. On Windows a real console is written and read through the console
// API (wide characters, so that names outside the console's code page show
// correctly); redirected handles are plain byte streams.
#pragma once

// Standard error is a terminal (a console window on Windows).
bool consoleIsTerminal();
// Standard input is a terminal, i.e. a person can answer questions.
bool consoleInputIsTerminal();
// Columns of the terminal behind standard error; 80 when unknown.
int consoleWidth();

// Writes the whole narrow text (ANSI code page) to standard error.
void consoleWrite(const char* text);
// Switches the colour of the following output to the error style (bold red)
// and back. Only meaningful on a terminal; the caller decides when to use it.
void consoleSetErrorStyle(bool on);

// Reads one line from standard input into out (at most capacity - 1 bytes,
// terminated; the line end is not stored). The rest of a longer line is read
// and dropped. Without echo a terminal does not show the typed characters
// (passwords). Reads no further than the line end, so consecutive calls
// take consecutive lines of a pipe. False at the end of input or on error.
bool consoleReadLine(char* out, int capacity, bool echo);

// Interrupt key (Ctrl+C, Ctrl+Break): after consoleCatchBreak(true) the
// first press is only remembered, so that the program can stop in an orderly
// way; a second press before the first was taken ends the process as usual.
// consoleCatchBreak(false) restores the default handling.
void consoleCatchBreak(bool enable);
// True once for every remembered press.
bool consoleTakeBreak();
