// The module builds the lead-byte table at start-up; the test program does
// the same before any test runs.
#include "platform/charset.h"

namespace {
const bool kLeadBytesBuilt = (buildLeadByteTable(), true);
}
