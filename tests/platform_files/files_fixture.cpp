#include "files_fixture.h"

#include <stdio.h>

#include <fstream>
#include <sstream>

#include "ui/interaction.h"

#ifdef _WIN32
const char* const kNullDevice = "NUL";
#else
#include <unistd.h>
const char* const kNullDevice = "/dev/null";
#endif

namespace {

// Runs of the native and sanitizer builds may overlap and share /tmp, so
// the scratch folders of a POSIX run carry its process id (a death test's
// child is forked and inherits the parent's folder). On Windows the child
// of a death test is a new process that runs SetUp again and must find the
// same folder; there each build has a Wine prefix, and so a temp folder,
// of its own.
std::string runTag() {
#ifdef _WIN32
  return "";
#else
  return "." + std::to_string(getpid());
#endif
}

}  // namespace

void EchoingUi::appendLogLine(bool isError, const char* text) {
  RecordingUi::appendLogLine(isError, text);
  if (echo) fprintf(stderr, "[%s] %s\n", isError ? "error" : "info", text);
}

bool EchoingUi::promptRetryWrite(const char* text) {
  bool retry = RecordingUi::promptRetryWrite(text);
  if (echo)
    fprintf(stderr, "[retry question %d: %s] %s\n", promptCount(PROMPT_RETRY_WRITE),
          retry ? "retry" : "cancel", text);
  return retry;
}

void FilesTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::temp_directory_path() / "tessel_platform_files" /
                 (std::string(info->test_suite_name()) + "." + info->name() + runTag());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  root = dir.string();
  resetInteractionStateForTests();
  setUserInterface(&ui);
}

void FilesTest::TearDown() {
  setUserInterface(nullptr);
  resetInteractionStateForTests();
  std::error_code ignored;
  // Read-only files would stop the removal on Windows.
  for (fs::recursive_directory_iterator it(root, ignored), end; !ignored && it != end; it.increment(ignored))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

std::string FilesTest::path(const std::string& relative) const {
  return root + kHostSeparator + relative;
}

fs::path FilesTest::fsPath(const std::string& relative) const { return fs::path(path(relative)); }

void writeWholeFile(const fs::path& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary);
  out << content;
}

std::string readWholeFile(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path pathOfWide(const std::u16string& wide) {
#ifdef _WIN32
  return fs::path(std::wstring(wide.begin(), wide.end()));
#else
  return fs::path(wide);
#endif
}
