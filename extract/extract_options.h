// The settings record of one archive run.
#pragma once

#include "platform/name_list.h"
#include "platform/types.h"

// What is extracted from which archives and how output files are treated.
// A freshly constructed record is the neutral one an archive reader uses
// for reading the comment: empty command, no masks, no archives, security
// not restored. The start dialog fills in the extraction's record (command
// "X", mask "*", the module's path, restoreSecurity).
struct ExtractOptions {
  ExtractOptions();

  // Only the first character is used; 'X' extracts with the stored paths.
  char command[16];
  // Prefix of every output name; empty means relative to the current folder.
  char destPath[kMaxPath];
  WChar wideDestPath[kMaxPath];
  // Filled when the password of encrypted headers is asked. Not wiped here:
  // the extraction wipes its own copy.
  char password[128];
  bool restoreSecurity;  // apply stored security descriptors
  bool keepBroken;       // keep files whose CRC check failed
  bool shareWrite;       // open the archive with write sharing
  // Non-zero: restore that time stamp on output files and folders.
  u32 setMtime;
  u32 setCtime;
  u32 setAtime;
  NameList fileMasks;         // a file must match one of these
  NameList excludeMasks;      // a file matching one of these is left out
  NameList includeOnlyMasks;  // when not empty, a file must match one of these too
  NameList archiveNames;      // archives to process, in order
};
