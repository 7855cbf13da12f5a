// A loadable module that uses the keyring functions, as the plug-in does: the reload test loads,
// uses and unloads it several times in one process.
#include "platform/linux/keyring.h"

// Stores, reads back and removes a secret under `name`; 0 when every step did what it should,
// else the number of the first step that did not.
extern "C" __attribute__((visibility("default"))) int quenzKeyringRoundTrip(const char* name) {
  if (!editor::writeSecret(name, "sk-ant-module")) return 1;
  if (!editor::hasSecret(name)) return 2;
  if (editor::readSecret(name) != "sk-ant-module") return 3;
  if (!editor::removeSecret(name)) return 4;
  if (editor::hasSecret(name)) return 5;
  return 0;
}
