// Helpers of the extraction tests: a temporary folder, file contents, a
// listing of everything below a folder, and a fixture that runs an
// extraction with a recording front end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/extract_options.h"
#include "platform/types.h"
#include "support/recording_ui.h"
#include "writer/archive_writer.h"

// A folder of its own for one test, removed with everything in it.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // path + separator + name (name uses '/').
  std::string file(const std::string& name) const;
  const std::string& path() const { return root; }

private:
  std::string root;
};

std::vector<u8> bytesOf(const std::string& text);
bool writeFileBytes(const std::string& path, const std::vector<u8>& bytes);
// Empty when the file cannot be read.
std::vector<u8> readFileBytes(const std::string& path);
bool fileExists(const std::string& path);
// Every file and folder below root, relative, with '/' and a trailing '/'
// for folders, sorted.
std::vector<std::string> treeOf(const std::string& root);

class ExtractTest : public InteractionTest {
protected:
  void SetUp() override;
  // Writes the volumes of the writer under archiveName in the scratch folder
  // and returns the first one's path.
  std::string writeArchive(ArchiveWriter& writer, const std::string& archiveName = "test.kel");
  // Extracts archivePath into the "out" folder of the scratch folder (made
  // here); returns the exit status.
  int extract(const std::string& archivePath, const char* password = nullptr, bool keepBroken = false);
  std::string out(const std::string& name = "") const;

  ScratchDir dir;
  // Filled by extract: files done by the last run.
  u32 filesDone = 0;
};
