// libFuzzer target: opens an archive from arbitrary bytes and reads every
// header in it, the comment included.
//
// The reader works on files, so each input is written to a scratch file
// first. The front end answers the header password question (so encrypted
// headers are decrypted rather than ending the process) and gives up on
// every other question.
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>

#include "archive/archive_comment.h"
#include "archive/archive_reader.h"
#include "platform/exit_status.h"
#include "ui/interaction.h"

namespace {

class FuzzUi : public UserInterface {
public:
  void appendLogLine(bool, const char*) override {}
  void setProgress(u64, u64) override {}
  void dispatchOneMessage() override {}
  bool promptPassword(int, const char*, char* out, int capacity) override {
    snprintf(out, static_cast<size_t>(capacity), "%s", "password");
    return true;
  }
  int promptNextVolume(char*) override { return 0; }
  int promptReplace(const char*, u32, u32) override { return 0; }
  bool promptRename(char*) override { return false; }
  bool promptRetryWrite(const char*) override { return false; }
  void finishAfterFatalError() override {}
};

// Headers read per input at most; every header moves forward, so this only
// bounds the time spent on inputs made of many tiny blocks.
constexpr int kMaxHeaders = 4096;

const std::string& scratchName() {
  static const std::string name =
      (std::filesystem::temp_directory_path() /
       ("fuzz_archive_headers_" + std::to_string(reinterpret_cast<uintptr_t>(&name)) + ".kel"))
          .string();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzUi ui;
  setUserInterface(&ui);
  resetStatus();
  const std::string& name = scratchName();
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  ArchiveReader reader;
  if (!reader.open(name.c_str())) return 0;
  if (!reader.openArchive(true)) return 0;
  GrowBuffer<u8> comment;
  readComment(reader, comment);
  for (int i = 0; i < kMaxHeaders && reader.isOpen(); ++i) {
    if (reader.readBlockHeader() == 0) break;
    if (reader.currentType == SUB_BLOCK) {
      WChar stream[kMaxPath];
      if (streamNameOf(reader.subHeader, stream, kMaxPath) > 0) isSafeStreamName(stream);
    }
    reader.seekToNextBlock();
  }
  return 0;
}
