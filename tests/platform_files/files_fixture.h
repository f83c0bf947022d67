// Shared by the disk-file, folder and exit-path tests: a scratch folder per
// test, a front end that also echoes to stderr (so death tests can match
// what the child process logged), and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/types.h"
#include "support/recording_ui.h"

namespace fs = std::filesystem;

// Records like RecordingUi; with echo set it also writes every log line and
// write-retry question to stderr, where a death test can match them.
class EchoingUi : public RecordingUi {
public:
  void appendLogLine(bool isError, const char* text) override;
  bool promptRetryWrite(const char* text) override;
  bool echo = false;
};

// A fresh, empty folder for each test, removed afterwards. In a death test
// on Windows the child re-runs SetUp, which empties the folder again: death
// tests therefore prepare their files inside the dying statement.
class FilesTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // The scratch folder joined with a relative name (host separators).
  std::string path(const std::string& relative) const;
  fs::path fsPath(const std::string& relative) const;

  std::string root;
  EchoingUi ui;
};

void writeWholeFile(const fs::path& name, const std::string& content);
std::string readWholeFile(const fs::path& name);

// A std::filesystem path for a UTF-16 name.
fs::path pathOfWide(const std::u16string& wide);

// A name of the null device: reading gives nothing, writing swallows all.
extern const char* const kNullDevice;
