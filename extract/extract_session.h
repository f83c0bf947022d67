// The extraction driver: walks an archive block by block, across volumes,
// and decides for every entry whether it is extracted, decoded only to keep
// a solid stream in step, or passed over.
#pragma once

#include "extract/data_pipe.h"
#include "extract/extract_options.h"
#include "platform/types.h"
#include "unpack/lz_decoder.h"

class ArchiveReader;

class ExtractSession : public DataPipe {
public:
  ExtractSession();
  // Destroys the decoder and wipes the password.
  ~ExtractSession() override;
  ExtractSession(const ExtractSession&) = delete;
  ExtractSession& operator=(const ExtractSession&) = delete;

  // Every archive of options.archiveNames in turn.
  void run(ExtractOptions& options);
  // One archive from its opening to the end of its last volume.
  void processArchive(ExtractOptions& options);
  // Handles the block whose header was just read (size: readBlockHeader's
  // result). False ends the archive.
  bool processHeader(ArchiveReader& archive, u32 size);

  // One decoder for the whole run, so that solid streams go on from file to
  // file.
  LzDecoder decoder;
  u32 filesDone = 0;
  u32 matchCount = 0;
  bool everyMatchExact = true;
  char archiveName[kMaxPath] = {};
  WChar wideArchiveName[kMaxPath] = {};
  char password[128] = {};
  bool lastFileOk = false;
  bool authSeen = false;
  char outputName[kMaxPath] = {};
  WChar wideOutputName[kMaxPath] = {};
  bool passwordRefused = false;
  // Decode and check every matching entry without creating anything (the
  // test command of the kel tool).
  bool testOnlyRun = false;
  // The options of the running extraction (set by run and processArchive).
  ExtractOptions* options = nullptr;

private:
  bool processFileHeader(ArchiveReader& archive);
};
