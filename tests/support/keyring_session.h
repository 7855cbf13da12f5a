#pragma once
// For tests run inside tests/support/private-keyring's throw-away session (private session bus,
// gnome-keyring's Secret Service, temporary HOME): where that session lives, and locking and
// unlocking its default keyring the way a user would, without a prompt.
//
// A program that uses these links `quenz_test_keyring`, and with it libsecret.

#include <filesystem>
#include <string>

namespace quenz::test {

// QUENZ_TEST_SESSION_ROOT: the session's temporary folder (HOME, XDG folders, the bus socket
// within); empty when the program was not started by private-keyring.
std::filesystem::path sessionRoot();

// The keyring daemon's output so far (QUENZ_TEST_KEYRING_LOG).
std::string keyringLog();

// Locks the Secret Service's default collection; false when it could not.
bool lockDefaultKeyring();

// Unlocks it again with the session's keyring password (gnome-keyring's own interface for a
// password given without a prompt); false when it could not.
bool unlockDefaultKeyring();

}  // namespace quenz::test
