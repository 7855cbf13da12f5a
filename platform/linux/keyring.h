#pragma once
// Secrets of the user's (the assistant's API key) in the desktop's Secret Service (GNOME Keyring,
// KWallet and others), through libsecret:
//
//   editor::writeSecret("anthropic-api-key", key);   // stores or replaces; may show an unlock
//   prompt auto key = editor::readSecret("anthropic-api-key");
//
// One item per name in the default collection, found by the attributes service =
// "com.reravezadav.quenz" and account = name, and labelled "quenz: Anthropic API key". Items are
// matched by those two attributes alone, whatever schema they carry, so an item stored by hand
// (`secret-tool store --label=... service com.reravezadav.quenz account anthropic-api-key`) is
// found too.
//
// No state is kept between calls; every function may run on any thread and blocks it. Every
// failure (no session bus, no Secret Service, a locked keyring, a name that is not UTF-8) is a
// false or empty result, and nothing is printed or written anywhere else. A locked keyring: read
// and write ask the desktop to unlock it (its prompt) and wait for the user; without a prompter
// they fail at once. hasSecret never prompts and sees items in locked keyrings.

#include <optional>
#include <string>

namespace editor {

// The items' service attribute.
constexpr char kSecretService[] = "com.reravezadav.quenz";
// The label of an item this code stores.
constexpr char kSecretLabel[] = "quenz: Anthropic API key";

// [thread-safe, blocking] An item for name exists and can be found.
bool hasSecret(const char* name);

// [thread-safe, blocking] The item's value; nothing when there is none or it cannot be read.
std::optional<std::string> readSecret(const char* name);

// [thread-safe, blocking] Stores value as the item for name, replacing the item in place when
// there is one; true when the item now holds value. A value holding a NUL byte is refused (false).
bool writeSecret(const char* name, const std::string& value);

// [thread-safe, blocking] Removes the items for name; true when none is left afterwards.
bool removeSecret(const char* name);

}  // namespace editor
