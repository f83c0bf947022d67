// The settings record of one archive run (see extract_options.h).
#include "extract/extract_options.h"

#include <string.h>

ExtractOptions::ExtractOptions()
    : restoreSecurity(false),
      keepBroken(false),
      shareWrite(false),
      setMtime(4),
      setCtime(0),
      setAtime(0) {
  memset(command, 0, sizeof(command));
  memset(destPath, 0, sizeof(destPath));
  memset(wideDestPath, 0, sizeof(wideDestPath));
  memset(password, 0, sizeof(password));
}
