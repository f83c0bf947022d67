// The extraction driver (see extract_session.h).
#include "extract/extract_session.h"

#include <string.h>

#include "archive/archive_reader.h"
#include "extract/masks.h"
#include "extract/output_files.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/exit_status.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "ui/interaction.h"

namespace {
// Block types of authenticity information; the file list of a volume ends
// where one is met.
constexpr u32 AUTH_BLOCK_OLD = 0x76;
constexpr u32 AUTH_BLOCK = 0x79;
constexpr u8 METHOD_STORED = 0x30;
// The unpack versions the decoder handles.
constexpr u8 UNPACK_VERSION_29 = 29;
constexpr u8 UNPACK_VERSION_36 = 36;

// The reader keeps at most kMaxPath - 1 bytes (units) of a name; a name that
// fills them may have been longer.
bool nameWasCut(const FileHeader& header) {
  if ((header.flags & FILE_UNICODE_NAME) == 0) return header.nameSize >= kMaxPath;
  return strlen(header.fileName) >= kMaxPath - 1 || wideLength(header.wideFileName) >= int(kMaxPath) - 1;
}
}  // namespace

ExtractSession::ExtractSession() : decoder(this) { decoder.setupWindow(); }

ExtractSession::~ExtractSession() {
  // The password must not outlive the run in memory.
  volatile char* p = password;
  for (size_t i = 0; i < sizeof password; i++) p[i] = 0;
}

void ExtractSession::run(ExtractOptions& extractOptions) {
  options = &extractOptions;
  passwordRefused = false;
  command = extractOptions.command[0];
  extractOptions.archiveNames.rewind();
  while (extractOptions.archiveNames.nextCopy(archiveName, wideArchiveName, kMaxPath)) processArchive(extractOptions);
  if (filesDone == 0) setCode(EXIT_WARNING);
}

void ExtractSession::processArchive(ExtractOptions& extractOptions) {
  options = &extractOptions;
  ArchiveReader archive(&extractOptions);
  if (!archive.openReported(archiveName, wideArchiveName)) {
    setCode(EXIT_OPEN);
    return;
  }
  if (!archive.openArchive(true)) {
    if (hasExtension(archiveName, "kel")) setCode(EXIT_WARNING);
    return;
  }
  if (!archive.isOpen()) return;

  progressTotal = u64(archive.length());
  if (extractOptions.password[0] != 0) {
    strCopyN(password, extractOptions.password, sizeof password - 1);
    password[sizeof password - 1] = 0;
  }
  lastFileOk = false;
  authSeen = false;
  continued = false;
  everyMatchExact = true;
  for (;;) {
    u32 size = archive.readBlockHeader();
    if (!processHeader(archive, size)) break;
  }
  // The pipe must not keep pointing at the reader or the entry's file.
  source = nullptr;
  dest = nullptr;
}

bool ExtractSession::processHeader(ArchiveReader& archive, u32 size) {
  if (size == 0) {
    if (!continued) return false;
    if (!archive.switchToNextVolume(nullptr, command)) {
      setCode(EXIT_WARNING);
      return false;
    }
    authSeen = false;
  }

  const u32 type = archive.currentType;
  if (type == FILE_BLOCK) return processFileHeader(archive);

  if (type == AUTH_BLOCK_OLD || type == AUTH_BLOCK) {
    authSeen = true;
  } else if (type == SUB_BLOCK) {
    if (strcmp(archive.subHeader.fileName, "AV") == 0) authSeen = true;
    else if (lastFileOk) applySubBlock(*this, archive);
  } else if (type == END_BLOCK) {
    if ((archive.endHeader.flags & END_NEXT_VOLUME) == 0) return false;
    if (!archive.switchToNextVolume(nullptr, command)) {
      setCode(EXIT_WARNING);
      return false;
    }
    authSeen = false;
    // The new volume's first header is read again by the loop.
    archive.seek(archive.blockStart, SEEK_FROM_BEGIN);
    return true;
  }
  if (archive.isOpen()) archive.seekToNextBlock();
  return archive.isOpen();
}

bool ExtractSession::processFileHeader(ArchiveReader& archive) {
  ExtractOptions& opts = *options;
  FileHeader& header = archive.fileHeader;

  lastFileOk = false;
  if (authSeen) return false;
  // Every mask named one file exactly and all of them have been found.
  if (opts.fileMasks.count() <= int(matchCount) && everyMatchExact) return false;

  oemToAnsi(header.fileName, header.fileName);
  char workName[kMaxPath];
  strCopy(workName, header.fileName);

  bool exact = false;
  bool matched = matchingMaskIndex(opts, header.fileName, header.wideFileName, &exact) != 0;
  if (matched && !exact) everyMatchExact = false;
  if (matched && nameWasCut(header)) {
    // Only the front of the stored name was kept: extracting it would
    // create a file of another name.
    logError(loadText(MSG_CANNOT_CREATE), workName);
    setCode(EXIT_CREATE);
    matched = false;
  }

  const bool unicode = (header.flags & FILE_UNICODE_NAME) != 0;
  if (unicode) {
    char converted[kMaxPath];
    if (toNarrow(header.wideFileName, converted, kMaxPath) && nameIsStorable(converted)) strCopy(workName, converted);
  }
  stripUnsafePrefix(workName, workName);

  if (header.isVolumeLabel()) {
    archive.seekToNextBlock();
    return true;
  }
  if ((header.flags & FILE_VERSION) != 0 && !exact) matched = false;

  header.applyHostAttributes();
  continued = (header.flags & FILE_SPLIT_AFTER) != 0;
  volumeMissing = false;
  archive.seek(archive.nextBlockStart - i64(header.packedSize64), SEEK_FROM_BEGIN);

  bool skipSolid = false;
  bool testOnly = false;
  bool doExtract = false;
  bool fileCreated = false;
  DiskFile outputFile;

  if (!matched) skipSolid = archive.solid;
  if (matched || skipSolid) {
    if (!announceFile(workName, skipSolid)) return false;

    if ((header.flags & FILE_ENCRYPTED) != 0 && password[0] == 0) {
      if (!askPassword(1, workName, password, sizeof password) || password[0] == 0) {
        // logError, not reportError: the line must show also after a cancel.
        logError(loadText(MSG_WRONG_PASSWORD), workName);
        passwordRefused = true;
        return false;
      }
    }

    bool nameOk = testOnlyRun || buildOutputName(*this, workName, unicode ? header.wideFileName : nullptr);
    doExtract = !skipSolid && (header.flags & FILE_SPLIT_BEFORE) == 0;

    if (header.unpVersion != UNPACK_VERSION_29 && header.unpVersion != UNPACK_VERSION_36 &&
        header.method != METHOD_STORED) {
      logError(loadText(MSG_UNKNOWN_METHOD), workName);
      doExtract = false;
      setCode(EXIT_WARNING);
    }

    if (doExtract && !nameOk) {
      // Nothing safe is left of the name, or it does not fit: the entry is
      // not written anywhere.
      reportError(nullptr, loadText(MSG_CANNOT_CREATE), workName);
      setCode(EXIT_CREATE);
      doExtract = false;
    }

    if (header.isDirectory()) {
      if (doExtract && testOnlyRun) filesDone++;
      else if (doExtract) createDirectoryEntry(*this, header);
      if (matched) matchCount++;
      if (archive.isOpen()) archive.seekToNextBlock();
      return archive.isOpen();
    }

    if (doExtract && !testOnlyRun) {
      doExtract = openOutputFile(*this, outputFile, header);
      fileCreated = doExtract;
    }
    if (!doExtract && archive.solid) {
      // The data is decoded without output so that the solid stream stays
      // in step for the files after this one.
      skipSolid = true;
      testOnly = true;
      doExtract = true;
    }

    if (doExtract) {
      if (!skipSolid) {
        if (fileCreated) guardAgainstDevice(outputFile, outputName);
        filesDone++;
      }
      packedRead = 0;
      unpackedWritten = 0;
      unpackedCrc = 0xFFFFFFFF;
      packedCrc = 0xFFFFFFFF;
      crcHeader = nullptr;
      toMemory = false;
      const bool encrypted = (header.flags & FILE_ENCRYPTED) != 0;
      setCrypt(encrypted ? header.unpVersion : 0, password, (header.flags & FILE_SALT) ? header.salt : nullptr,
               header.unpVersion >= UNPACK_VERSION_36);
      packedRemaining = i64(header.packedSize64);
      source = &archive;
      dest = fileCreated ? &outputFile : nullptr;
      // Without a created file (a test run) the data is decoded and checked
      // only.
      skipWrite = testOnly || !fileCreated;
      skipCrc = skipSolid;

      if (fileCreated && !skipWrite) preallocateOutput(outputFile, archive, header);

      if ((header.flags & FILE_SPLIT_BEFORE) == 0) {
        if (header.method == METHOD_STORED) {
          copyStored(i64(header.unpackedSize64));
        } else {
          decoder.destSize = i64(header.unpackedSize64);
          decoder.decompress(header.unpVersion, (header.flags & FILE_SOLID) != 0);
        }
      }
      if (archive.isOpen()) archive.seekToNextBlock();

      // After a volume switch inside the pipe the reader holds the header
      // of the last part, whose CRC covers the whole file.
      FileHeader& last = archive.fileHeader;
      bool crcBad = false;
      if (!skipSolid && ~unpackedCrc != last.fileCrc) {
        if (encrypted)
          logError(loadText(MSG_ENCRYPTED_CRC_FAILED), workName);
        else
          logError(loadText(MSG_CRC_FAILED), workName);
        crcBad = true;
        setCode(EXIT_CRC);
      }
      dest = nullptr;
      if (fileCreated) finishOutputFile(*this, outputFile, last, crcBad);
    }
  }

  if (matched) matchCount++;
  if (volumeMissing || !archive.isOpen()) return false;
  if (!doExtract) archive.seekToNextBlock();
  return true;
}
