/*
 * Implements the recording front end declared in recording_ui.h, plus its two installers. Output
 * calls append to the record vectors in call order. Each prompt method first records what it was
 * asked, then takes the next scripted answer from its queue with takeFront, so a prompt is
 * recorded even when its queue is empty. ScopedUserInterface and the InteractionTest fixture both
 * reset the shared interaction state around installing a front end, so no test sees a saved
 * password, break or remembered answer left by another.
 */
#include "support/recording_ui.h"

#include <string.h>

namespace {

// Copies an answer into a caller's buffer the way a dialog's edit field
// would: cut to the buffer, always terminated.
void copyAnswer(const std::string& answer, char* out, int capacity) {
  // With capacity 4 and "secret", n = min(6, 3) = 3, and out becomes "sec" plus the terminator.
  if (!out || capacity <= 0) return;
  size_t n = answer.size() < static_cast<size_t>(capacity - 1) ? answer.size() : static_cast<size_t>(capacity - 1);
  memcpy(out, answer.data(), n);
  out[n] = 0;
}

// On an empty queue, value is left untouched, so each caller's initial value becomes its default
// answer.
template <class T>
bool takeFront(std::deque<T>& queue, T& value) {
  if (queue.empty()) return false;
  value = queue.front();
  queue.pop_front();
  return true;
}

}  // namespace

std::vector<std::string> RecordingUi::infoLines() const {
  std::vector<std::string> result;
  for (const Line& l : lines)
    if (!l.isError) result.push_back(l.text);
  return result;
}

std::vector<std::string> RecordingUi::errorLines() const {
  std::vector<std::string> result;
  for (const Line& l : lines)
    if (l.isError) result.push_back(l.text);
  return result;
}

// Lines {error "a"}, {info "b"} give "! a\nb"; the separator goes before every line but the first,
// so there is no trailing line feed.
std::string RecordingUi::transcript() const {
  std::string result;
  for (const Line& l : lines) {
    if (!result.empty()) result += '\n';
    if (l.isError) result += "! ";
    result += l.text;
  }
  return result;
}

int RecordingUi::promptCount(PromptKind kind) const {
  int n = 0;
  for (const Prompt& p : prompts)
    if (p.kind == kind) n++;
  return n;
}

// The answer queues and onDispatch are kept, so a test can clear what was shown and go on with the
// same script.
void RecordingUi::clearRecord() {
  lines.clear();
  progress.clear();
  prompts.clear();
  dispatchCount = 0;
  fatalFinishCount = 0;
}

void RecordingUi::appendLogLine(bool isError, const char* text) { lines.push_back({isError, text}); }

void RecordingUi::setProgress(u64 total, u64 position) { progress.push_back({total, position}); }

// The counter rises before the callback, so a callback that sets a break is still counted as one
// dispatch.
void RecordingUi::dispatchOneMessage() {
  dispatchCount++;
  if (onDispatch) onDispatch();
}

bool RecordingUi::promptPassword(int kind, const char* name, char* out, int capacity) {
  // The prompt is recorded before the queue is read, so promptCount also counts a Cancel from an
  // empty queue.
  prompts.push_back({PROMPT_PASSWORD, name ? name : "", kind, 0, 0});
  std::optional<std::string> answer;
  // An empty queue and a queued nullopt both answer Cancel and leave out untouched.
  if (!takeFront(passwords, answer) || !answer) return false;
  copyAnswer(*answer, out, capacity);
  return true;
}

int RecordingUi::promptNextVolume(char* nameBuffer) {
  // The buffer is recorded before any answer is copied in, so the prompt keeps the name as it was
  // asked.
  prompts.push_back({PROMPT_NEXT_VOLUME, nameBuffer, 0, 0, 0});
  std::optional<std::string> answer;
  if (!takeFront(nextVolumes, answer) || !answer) return 0;
  // An empty answer returns 1 with the buffer unchanged, meaning a retry with the same name.
  if (!answer->empty()) copyAnswer(*answer, nameBuffer, kMaxPath);
  return 1;
}

int RecordingUi::promptReplace(const char* name, u32 newSize, u32 newTime) {
  prompts.push_back({PROMPT_REPLACE, name, 0, newSize, newTime});
  // The default stays when the queue is empty, answering "could not be shown".
  int answer = REPLACE_NOT_SHOWN;
  takeFront(replaceAnswers, answer);
  return answer;
}

bool RecordingUi::promptRename(char* nameBuffer) {
  prompts.push_back({PROMPT_RENAME, nameBuffer, 0, 0, 0});
  std::optional<std::string> answer;
  if (!takeFront(renames, answer) || !answer) return false;
  copyAnswer(*answer, nameBuffer, kMaxPath);
  return true;
}

bool RecordingUi::promptRetryWrite(const char* text) {
  prompts.push_back({PROMPT_RETRY_WRITE, text, 0, 0, 0});
  bool retry = false;
  takeFront(retryAnswers, retry);
  return retry;
}

void RecordingUi::finishAfterFatalError() { fatalFinishCount++; }

// The previous front end is read before the reset and restored in the destructor, so scopes can
// nest.
ScopedUserInterface::ScopedUserInterface(UserInterface& ui) : previous(currentUserInterface()) {
  resetInteractionStateForTests();
  setUserInterface(&ui);
}

ScopedUserInterface::~ScopedUserInterface() {
  setUserInterface(previous);
  resetInteractionStateForTests();
}

void InteractionTest::SetUp() {
  resetInteractionStateForTests();
  setUserInterface(&ui);
}

void InteractionTest::TearDown() {
  // The front end is cleared rather than restored, so the fixture's ui is not left installed after
  // it is destroyed.
  setUserInterface(nullptr);
  resetInteractionStateForTests();
}
