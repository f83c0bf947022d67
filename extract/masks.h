// Name masks: which archive entries an extraction takes.
//
// Masks and names are narrow strings with '\' (or '/') between folders;
// every comparison is case-insensitive. '*' stands for any run of characters
// (also none) and '?' for exactly one character. Names whose name part
// begins with "__kel_" never match: the archiver keeps its temporary files
// under that prefix.
#pragma once

#include "platform/types.h"

class NameList;
struct ExtractOptions;

// The only mask mode this module uses: folder parts of masks and names are
// compared path-aware, and wildcard masks also reach into subfolders.
constexpr int MATCH_PATH_AWARE = 4;

// The wildcard comparison of two whole strings, without folder logic.
bool matchWild(const char* mask, const char* name);
// The path-aware comparison; mode is MATCH_PATH_AWARE.
bool matchMask(const char* mask, const char* name, int mode);
// True when some mask of the list matches; masks and the name are first
// reduced to safe relative names.
bool matchList(NameList& list, const char* name);
// Excluded by the exclusion masks, or not among the include-only masks.
bool isExcluded(ExtractOptions& options, const char* name);
// The 1-based index of the first include mask that matches the name, or 0
// (also for over-long names and excluded ones). exact tells whether that
// mask equals the name.
int matchingMaskIndex(ExtractOptions& options, const char* fileName, const WChar* wideFileName, bool* exact);
