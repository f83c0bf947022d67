// kel: creates, lists, tests and extracts KEL archives from the command line.
//
// It drives the same archive reader and extraction code as the module, speaks
// through the terminal front end with the module's message texts, and ends
// with the module's exit codes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive_comment.h"
#include "archive/archive_reader.h"
#include "extract/extract_options.h"
#include "extract/extract_session.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/disk_file.h"
#include "platform/exit_status.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "ui/interaction.h"
#include "ui/terminal_ui.h"
#include "writer/folder_packer.h"

namespace {

// Printed by main when -h or --help appears anywhere, before any other argument is parsed, so "kel
// list --bogus --help" still shows it and exits with EXIT_OK.
const char kHelp[] =
    "Usage: kel COMMAND ARCHIVE [OPTIONS]\n"
    "       kel create ARCHIVE FOLDER [--password PW] [--encrypt-headers] [--solid]\n"
    "                  [--fast | --best] [--plain] [--sfx MODULE] [--volume-size BYTES]\n"
    "\n"
    "Commands:\n"
    "  create   packs every file and folder below FOLDER: text with the PPM\n"
    "           model, executables with the x86 filter, WAV sound with the audio\n"
    "           filter, BMP pictures with the delta filter, everything else with\n"
    "           the LZ coder (stored when packing does not pay)\n"
    "  list     one line per entry: name, size, packed size, ratio, modification\n"
    "           time, attributes, CRC, method and unpack version, flags; then the\n"
    "           totals and the archive comment, if any\n"
    "  test     decodes every entry and checks its CRC; writes nothing\n"
    "  extract  extracts every entry with its stored path\n"
    "\n"
    "ARCHIVE may be a plain archive, an archive glued behind an executable, or\n"
    "the first volume of a multi-volume set (the next volumes are found by name).\n"
    "\n"
    "Options:\n"
    "  -C DIR          extract into DIR (created when missing; default: the\n"
    "                  current folder)\n"
    "  --password PW   password for encrypted entries and headers\n"
    "  --yes           replace existing files without asking\n"
    "  --no            keep existing files without asking\n"
    "  -h, --help      this text\n"
    "\n"
    "Options of create:\n"
    "  --password PW      encrypt the data of every file (AES-128)\n"
    "  --encrypt-headers  encrypt the headers too (needs --password)\n"
    "  --solid            one compressed stream for all files\n"
    "  --fast, --best     compression level (default --best)\n"
    "  --plain            LZ for every file: no PPM, no filters\n"
    "  --sfx MODULE       put MODULE in front: a self-extracting archive\n"
    "  --volume-size N    split into volumes of at most N bytes\n"
    "\n"
    "Without a terminal on standard input nothing is asked: a needed password\n"
    "that was not given counts as cancelled, existing files are kept, a missing\n"
    "volume ends the run.\n"
    "\n"
    "List flags: D directory, E encrypted, S solid, < continued from the previous\n"
    "volume, > continued in the next volume, U Unicode name.\n"
    "\n"
    "Exit codes: 0 success; 1 warning (nothing extracted, no archive in the\n"
    "file, a volume missing); 2 fatal archive error; 3 CRC error; 5 write error;\n"
    "6 cannot open; 8 out of memory; 9 cannot create; 255 cancelled.\n";

enum Command { CMD_NONE, CMD_CREATE, CMD_LIST, CMD_TEST, CMD_EXTRACT };

// Filled by parseArguments; the string fields point straight into argv, so they stay valid for the
// whole run. folder (from -C) is used only by extract.
struct Arguments {
  Command command = CMD_NONE;
  const char* archive = nullptr;
  const char* folder = nullptr;
  const char* password = nullptr;
  bool yes = false;
  bool no = false;
  // create
  const char* source = nullptr;
  const char* sfxModule = nullptr;
  // Options for packFolder: the password, the stub and the flags from --solid, --fast, --best,
  // --plain, --encrypt-headers and --volume-size land here.
  PackOptions pack;
};

// A command line problem gives EXIT_FATAL, the same code as a fatal archive error.
int usageError(const char* text) {
  fprintf(stderr, "kel: %s\nTry 'kel --help'.\n", text);
  return EXIT_FATAL;
}

// Empty result on success; otherwise the complaint.
const char* parseArguments(int argc, char** argv, Arguments& args) {
  // Options may come anywhere; the plain words fill command, archive and (for create only) source,
  // in that order. "kel x.kel list" fails with "unknown command" because the first plain word must
  // be the command.
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    // "-C" and "--password" share their value handling: the second character, 'C' in one and '-'
    // in the other, picks the target field.
    if (strcmp(a, "-C") == 0 || strcmp(a, "--password") == 0) {
      if (i + 1 >= argc) return "an option needs a value";
      (a[1] == 'C' ? args.folder : args.password) = argv[++i];
    } else if (strcmp(a, "--sfx") == 0 || strcmp(a, "--volume-size") == 0) {
      if (i + 1 >= argc) return "an option needs a value";
      // "--sfx" and "--volume-size" differ at the third character, 's' against 'v'.
      if (a[2] == 's') {
        args.sfxModule = argv[++i];
      } else {
        char* end = nullptr;
        // strtoull stops at the first non-digit, so the *end test rejects "64k". The minimum
        // rejects "0" and also an empty value, where end stays at the start and the result is 0.
        args.pack.volumeSize = strtoull(argv[++i], &end, 10);
        if (*end != 0 || args.pack.volumeSize < 1024) return "--volume-size needs a number of bytes (1024 or more)";
      }
    } else if (strcmp(a, "--encrypt-headers") == 0) {
      args.pack.encryptHeaders = true;
    } else if (strcmp(a, "--solid") == 0) {
      args.pack.solid = true;
    } else if (strcmp(a, "--fast") == 0) {
      args.pack.level = LZ_LEVEL_FAST;
    } else if (strcmp(a, "--best") == 0) {
      args.pack.level = LZ_LEVEL_BEST;
    } else if (strcmp(a, "--plain") == 0) {
      args.pack.smart = false;
    } else if (strcmp(a, "--yes") == 0) {
      args.yes = true;
    } else if (strcmp(a, "--no") == 0) {
      args.no = true;
    } else if (a[0] == '-' && a[1] != 0) {
      return "unknown option";
    } else if (args.command == CMD_NONE) {
      if (strcmp(a, "create") == 0) args.command = CMD_CREATE;
      else if (strcmp(a, "list") == 0) args.command = CMD_LIST;
      else if (strcmp(a, "test") == 0) args.command = CMD_TEST;
      else if (strcmp(a, "extract") == 0) args.command = CMD_EXTRACT;
      else return "unknown command";
    } else if (!args.archive) {
      args.archive = a;
    } else if (args.command == CMD_CREATE && !args.source) {
      args.source = a;
    } else {
      return "too many arguments";
    }
  }
  // These checks run after the loop, so the order of the options never matters.
  if (args.command == CMD_NONE) return "no command given";
  if (!args.archive) return "no archive given";
  if (args.command == CMD_CREATE && !args.source) return "no folder given";
  if (args.pack.encryptHeaders && !args.password) return "--encrypt-headers needs --password";
  if (args.yes && args.no) return "--yes and --no exclude each other";
  // The password must fit ExtractOptions::password together with its terminating zero; sizeof does
  // not evaluate its operand, so no ExtractOptions is built here.
  if (args.password && strlen(args.password) >= sizeof(ExtractOptions().password)) return "password too long";
  // main tests only the first character, so any non-empty complaint is an error.
  return "";
}

void formatStamp(const TimeStamp& t, char* out, size_t capacity) {
  // A DOS time of 0 (no date stored) decodes to month 0.
  if (!t.isSet() || t.month == 0) {
    // Otherwise the text has 19 characters, which fits the 32-byte buffer that printEntry passes.
    strCopyN(out, "-", capacity);
    return;
  }
  formatText(out, capacity, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void formatAttributes(u32 a, bool directory, char* out) {
  // Five letters plus the terminator, so out needs 6 bytes. The D also shows when only the header,
  // and not the attribute word, marks a directory.
  out[0] = directory || (a & ATTR_DIRECTORY) ? 'D' : '.';
  out[1] = (a & ATTR_READONLY) ? 'R' : '.';
  out[2] = (a & ATTR_HIDDEN) ? 'H' : '.';
  out[3] = (a & ATTR_SYSTEM) ? 'S' : '.';
  out[4] = (a & ATTR_ARCHIVE) ? 'A' : '.';
  out[5] = 0;
}

void printEntry(const FileHeader& h) {
  char name[kMaxPath];
  // The wide name is used only when the Unicode flag is set and the wide name is not empty;
  // otherwise the narrow name goes through the OEM to ANSI conversion.
  if ((h.flags & FILE_UNICODE_NAME) && h.wideFileName[0]) {
    toNarrow(h.wideFileName, name, kMaxPath);
  } else {
    oemToAnsi(h.fileName, name);
  }
  char when[32];
  formatStamp(h.mtime, when, sizeof when);
  char attributes[8];
  formatAttributes(h.attributes, h.isDirectory(), attributes);
  char flags[8];
  flags[0] = h.isDirectory() ? 'D' : '.';
  flags[1] = (h.flags & FILE_ENCRYPTED) ? 'E' : '.';
  flags[2] = (h.flags & FILE_SOLID) ? 'S' : '.';
  flags[3] = (h.flags & FILE_SPLIT_BEFORE) ? '<' : '.';
  flags[4] = (h.flags & FILE_SPLIT_AFTER) ? '>' : '.';
  flags[5] = (h.flags & FILE_UNICODE_NAME) ? 'U' : '.';
  flags[6] = 0;
  // Packed size as a truncated percentage of the unpacked size. 300 of 1000 bytes gives 30, an
  // entry that grew exceeds 100, and an empty entry shows 0 instead of dividing by zero.
  unsigned ratio = h.unpackedSize64 ? unsigned(h.packedSize64 * 100 / h.unpackedSize64) : 0;
  printf("%12llu %12llu %4u%% %s %s %08X m%02X v%u %s %s\n", (unsigned long long)h.unpackedSize64,
         (unsigned long long)h.packedSize64, ratio, when, attributes, (unsigned)h.fileCrc, h.method, h.unpVersion,
         flags, name);
}

// Opens the archive for listing or checks that it is one before an
// extraction: a file that cannot be opened gives exit code 6, one without a
// readable archive 1, each with its message.
bool openChecked(ArchiveReader& archive, const char* name) {
  // The probe only gets the report and exit code 6 for a file that cannot be opened; it is closed
  // again because the reader opens the file itself.
  DiskFile probe;
  if (!probe.openReported(name)) {
    setCode(EXIT_OPEN);
    return false;
  }
  probe.close();
  if (archive.openNamedArchive(name, nullptr)) return true;
  setCode(EXIT_WARNING);
  return false;
}

int listArchive(const Arguments& args) {
  ExtractOptions options;
  if (args.password) strCopy(options.password, args.password);
  ArchiveReader archive(&options);
  // The code set by openChecked, 6 or 1, becomes the exit code.
  if (!openChecked(archive, args.archive)) return exitStatus.code;
  GrowBuffer<u8> comment;
  // The comment is read before the block walk and printed after the totals.
  bool haveComment = archive.hasComment && readComment(archive, comment);

  printf("        Size       Packed Ratio Modified            Attr  CRC      Meth Ver Flags  Name\n");
  u64 totalSize = 0, totalPacked = 0;
  u32 files = 0;
  while (archive.isOpen()) {
    if (archive.readBlockHeader() == 0) break;
    if (archive.currentType == FILE_BLOCK) {
      FileHeader& h = archive.fileHeader;
      h.applyHostAttributes();
      printEntry(h);
      totalPacked += h.packedSize64;
      // Only the first part of a split entry (no split-before flag) adds to files and totalSize,
      // so an entry spread over three volumes counts once, while the packed bytes of every part
      // are summed.
      if (!(h.flags & FILE_SPLIT_BEFORE)) {
        files++;
        totalSize += h.unpackedSize64;
      }
    } else if (archive.currentType == END_BLOCK) {
      if (!(archive.endHeader.flags & END_NEXT_VOLUME)) break;
      // A missing next volume stops the listing with a warning, and the totals then cover only the
      // volumes that were read.
      if (!archive.switchToNextVolume(nullptr, 'L')) {
        setCode(EXIT_WARNING);
        break;
      }
      // Starts the new volume at blockStart as the switch left it; continue skips the
      // seekToNextBlock below, which would move past the block at that position.
      archive.seek(archive.blockStart, SEEK_FROM_BEGIN);
      continue;
    }
    if (archive.isOpen()) archive.seekToNextBlock();
  }
  unsigned ratio = totalSize ? unsigned(totalPacked * 100 / totalSize) : 0;
  printf("%12llu %12llu %4u%% %u entries\n", (unsigned long long)totalSize, (unsigned long long)totalPacked, ratio,
         files);
  if (haveComment) {
    printf("Comment:\n");
    fwrite(comment.data(), 1, comment.used(), stdout);
    printf("\n");
  }
  // exitStatus.code also carries codes set during the walk, such as the warning for a missing
  // volume.
  return exitStatus.code;
}

int extractArchive(const Arguments& args, bool testOnly) {
  ExtractOptions options;
  // The one-letter command and the mask "*" select testing or extraction of every entry.
  strCopy(options.command, testOnly ? "T" : "X");
  options.fileMasks.addName("*");
  options.archiveNames.addName(args.archive);
  if (args.password) strCopy(options.password, args.password);
  // -C is ignored when testing, since nothing is written.
  if (args.folder && args.folder[0] && !testOnly) {
    size_t n = strlen(args.folder);
    // n + 2 leaves room for an added separator and the terminator; a folder of kMaxPath - 2
    // characters is rejected.
    if (n + 2 >= kMaxPath) return usageError("folder name too long");
    strCopy(options.destPath, args.folder);
    if (!isPathSeparator(u8(args.folder[n - 1]))) {
      options.destPath[n] = kHostSeparator;
      options.destPath[n + 1] = 0;
    }
    // Creates each missing folder of the chain; its result is not checked here.
    createFolderChain(options.destPath, nullptr, false);
  }
  {
    // The extraction itself passes over a file without an archive quietly.
    ArchiveReader check(&options);
    if (!openChecked(check, args.archive)) return exitStatus.code;
  }
  // testOnlyRun repeats the "T" choice for the session; run reports through exitStatus, whose code
  // is returned.
  ExtractSession session;
  session.testOnlyRun = testOnly;
  session.run(options);
  return exitStatus.code;
}

int createArchive(Arguments& args) {
  if (args.password) args.pack.password = args.password;
  if (args.sfxModule) {
    // The whole module is read in 64 KiB pieces and appended to the stub in the pack options.
    FILE* f = fopen(args.sfxModule, "rb");
    if (!f) {
      fprintf(stderr, "kel: cannot open %s\n", args.sfxModule);
      return EXIT_OPEN;
    }
    u8 buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) args.pack.stub.insert(args.pack.stub.end(), buffer, buffer + n);
    fclose(f);
  }
  std::vector<PackedEntry> entries;
  std::string error;
  // Any failure of packFolder ends with EXIT_CREATE and the message it returned.
  if (!packFolder(args.source, args.archive, args.pack, &entries, &error)) {
    fprintf(stderr, "kel: %s\n", error.c_str());
    return EXIT_CREATE;
  }
  u64 size = 0, packed = 0;
  // One line per entry: method, size, packed size and name. The total line reuses the same
  // columns, and no ratio is printed.
  for (const PackedEntry& e : entries) {
    printf("%-10s %12llu %12llu  %s\n", e.method, (unsigned long long)e.size, (unsigned long long)e.packedSize,
           e.name.c_str());
    size += e.size;
    packed += e.packedSize;
  }
  printf("%-10s %12llu %12llu  %zu entries\n", "total", (unsigned long long)size, (unsigned long long)packed,
         entries.size());
  // Success of create is always EXIT_OK; exitStatus is not consulted.
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  buildLeadByteTable();
  // Help wins over every other argument and over parse errors.
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      fputs(kHelp, stdout);
      return EXIT_OK;
    }
  }
  Arguments args;
  const char* complaint = parseArguments(argc, argv, args);
  if (complaint[0]) return usageError(complaint);

  TerminalOptions terminal;
  // The front end can ask questions only when standard input is a terminal; --yes, --no and
  // --password supply answers in advance.
  terminal.interactive = consoleInputIsTerminal();
  terminal.assumeYes = args.yes;
  terminal.assumeNo = args.no;
  terminal.password = args.password;
  terminal.catchBreak = true;
  TerminalUi ui(terminal);
  // The front end is installed globally and the status is reset before any command runs, so the
  // exit code comes from this run's command alone.
  setUserInterface(&ui);
  resetStatus();

  // parseArguments guarantees a command, so everything except create and list is test or extract.
  int code = args.command == CMD_CREATE ? createArchive(args)
             : args.command == CMD_LIST   ? listArchive(args)
                                          : extractArchive(args, args.command == CMD_TEST);
  // A question the user cancelled (or that nobody could answer, like a
  // password without a terminal) ends the run as a user break unless a more
  // severe problem was met, as the module does when its window closes.
  if (userBreakState != 0 && args.command != CMD_CREATE) {
    setCode(EXIT_USER_BREAK);
    code = exitStatus.code;
  }
  // Clears the progress, wipes the saved password, flushes the output and then uninstalls the
  // front end, because ui is a local that ends with main.
  ui.clearProgress();
  wipeSavedPassword();
  fflush(stdout);
  setUserInterface(nullptr);
  return code;
}
