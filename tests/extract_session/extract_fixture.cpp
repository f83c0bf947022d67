/*
 * Gives each extraction test its own temporary folder, and helpers to write, read and list files
 * in it. The folder lives under the system temp path, named from the gtest random seed and a
 * process-wide counter. Its destructor makes every entry writable and removes the tree.
 * ExtractTest resets the exit status in SetUp. Its extract builds options for an "X" run over
 * every file into the scratch "out" folder, then runs an ExtractSession and reports the global
 * exit code and the files done.
 */
#include "extract_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "extract/extract_session.h"
#include "platform/exit_status.h"
#include "platform/file_system.h"
#include "platform/strings.h"

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // The counter keeps folders apart when several exist in one process under the same seed.
  static int counter = 0;
  fs::path base = fs::temp_directory_path() / ("tessel-extract-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                               std::to_string(counter++));
  // Clears what an earlier run may have left under the same name.
  fs::remove_all(base);
  fs::create_directories(base);
  root = base.string();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Read-only entries must become writable before they can be removed.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The error_code overloads keep the destructor from throwing.
  fs::remove_all(root, ec);
}

std::string ScratchDir::file(const std::string& name) const { return (fs::path(root) / fs::path(name)).make_preferred().string(); }

std::vector<u8> bytesOf(const std::string& text) { return std::vector<u8>(text.begin(), text.end()); }

bool writeFileBytes(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream f(fs::u8path(path), std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // False when opening or writing failed.
  return bool(f);
}

std::vector<u8> readFileBytes(const std::string& path) {
  std::ifstream f(fs::u8path(path), std::ios::binary);
  // A file that cannot be opened gives equal iterators, hence an empty vector.
  return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::u8path(path), ec);
}

std::vector<std::string> treeOf(const std::string& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(fs::u8path(root), ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // generic_u8string gives '/' separators on every platform, so listings compare across hosts.
    std::string rel = fs::relative(it->path(), fs::u8path(root)).generic_u8string();
    if (it->is_directory()) rel += "/";
    names.push_back(rel);
  }
  // Sorting removes any dependence on the order in which directories are enumerated.
  std::sort(names.begin(), names.end());
  return names;
}

void ExtractTest::SetUp() {
  InteractionTest::SetUp();
  // Runs after the base setup so a code left by an earlier test cannot leak into this one.
  resetStatus();
}

std::string ExtractTest::writeArchive(ArchiveWriter& writer, const std::string& archiveName) {
  std::vector<std::string> names = writer.writeVolumes(dir.file(archiveName));
  EXPECT_FALSE(names.empty());
  // The expectation has already failed, so an empty path only keeps the test from reading out of
  // range.
  return names.empty() ? std::string() : names[0];
}

std::string ExtractTest::out(const std::string& name) const {
  // An empty name yields the "out" folder itself.
  return name.empty() ? dir.file("out") : (fs::path(dir.file("out")) / fs::u8path(name)).make_preferred().u8string();
}

int ExtractTest::extract(const std::string& archivePath, const char* password, bool keepBroken) {
  fs::create_directories(out());
  ExtractOptions options;
  strCopy(options.command, "X");
  options.fileMasks.addName("*");
  options.archiveNames.addName(archivePath.c_str());
  std::string dest = out() + kHostSeparator;
  strCopy(options.destPath, dest.c_str());
  options.keepBroken = keepBroken;
  options.restoreSecurity = true;
  if (password) strCopy(options.password, password);
  ExtractSession session;
  session.run(options);
  // Copied before the session goes out of scope. The return value is whatever the run left in the
  // global exit status.
  filesDone = session.filesDone;
  return exitStatus.code;
}
