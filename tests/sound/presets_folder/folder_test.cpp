// The presets folder's shared pieces: names, paths, listing, reading, exclusive creation and the
// folder lock, with real files and, for the concurrency promises, real processes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>

#include "sound/files.h"
#include "tests/sound/presets_folder/support.h"

namespace presets_test {
namespace {

namespace presets = formant::presets;

// An empty result means the name is refused. Spaces and tabs are trimmed from the ends first and
// the rest is judged afterwards, so 120 letters between two spaces still fit while 121 letters do
// not. Inner spaces stay as typed. The case with a NUL gives its length, as the string would
// otherwise end at the NUL and hide it.
TEST(PresetNames, UsableName) {
  const struct {
    std::string typed;
    std::string usable;
  } cases[] = {
      {"  My Pad\t", "My Pad"},
      {"Pad", "Pad"},
      {" \t ", ""},
      {"", ""},
      {"a/b", ""},
      {"a\\b", ""},
      {"a:b", ""},
      {"a*b", ""},
      {"a?b", ""},
      {"a\"b", ""},
      {"a<b", ""},
      {"a>b", ""},
      {"a|b", ""},
      {".hidden", ""},
      {"dot.", ""},
      {"line\nfeed", ""},
      {std::string("nul\0x", 5), ""},
      {"del\x7f", ""},
      {"  inner  spaces stay ", "inner  spaces stay"},
      {"Süß 2.0", "Süß 2.0"},
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'a'), ""},
      {" " + std::string(120, 'a') + " ", std::string(120, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presets::usableName(c.typed), c.usable) << "typed: " << c.typed;
  }
}

TEST(PresetNames, NumberedName) {
  // Number 1 leaves a name as it is, so all 119 bytes stay. With 12 the suffix is a space and two
  // digits, three bytes, and the name is cut to 117 to stay within 120.
  const std::string long119(119, 'x');
  // 116 ASCII bytes and a two-byte "é" across the cut at 117: the whole character goes.
  const std::string splitChar = std::string(116, 'x') + "\xc3\xa9" + "y";
  // The suffix " 2" leaves 118 bytes, and the cut falls inside the run of spaces and dots. What
  // remains of that run is dropped too, so the number follows the last x directly.
  const std::string trailing = std::string(114, 'x') + " .\t. " + "zz";  // 121 bytes
  const struct {
    std::string name;
    int n;
    std::string numbered;
  } cases[] = {
      {"Pad", 1, "Pad"},
      {"Pad", 2, "Pad 2"},
      {"Pad", 10, "Pad 10"},
      {long119, 1, long119},
      {long119, 12, std::string(117, 'x') + " 12"},
      {splitChar, 12, std::string(116, 'x') + " 12"},
      {trailing, 2, std::string(114, 'x') + " 2"},
      {std::string(118, 'x'), 2, std::string(118, 'x') + " 2"},
  };
  for (const auto& c : cases) {
    const std::string got = presets::numberedName(c.name, c.n);
    EXPECT_EQ(got, c.numbered) << c.name << " #" << c.n;
    // The limit counts bytes, not characters, which is why a name with accents can be cut sooner
    // than its length on screen suggests.
    EXPECT_LE(got.size(), 120u);
  }
}

// This asks less than usableName: "x." and a single space pass here although they could not be
// typed as new names. It only ensures that a name stays one entry of the folder, so the empty
// name, the two dot entries and anything with a slash are turned away.
TEST(PresetNames, PlainNames) {
  for (const std::string name : {"Pad", "..x", "a..b", "x.", " "}) {
    EXPECT_TRUE(presets::isPlainName(name)) << name;
  }
  for (const std::string name : {"", ".", "..", "../Pad", "a/b", "/etc/passwd"}) {
    EXPECT_FALSE(presets::isPlainName(name)) << name;
  }
  // File calls take C strings and would stop at the NUL, reaching "a" instead of the name that was
  // checked. The explicit length keeps the NUL in the test string.
  EXPECT_FALSE(presets::isPlainName(std::string("a\0b", 3)));
}

// The extension is added, never swapped: "a.txt" keeps its own ending in front of the new one.
// Only the exact lower-case spelling counts as already there.
TEST(PresetPaths, ExtensionAndJoin) {
  EXPECT_EQ(presets::withExtension("a"), fs::path("a.ffpreset"));
  EXPECT_EQ(presets::withExtension("/x/a.txt"), fs::path("/x/a.txt.ffpreset"));
  EXPECT_EQ(presets::withExtension("a.ffpreset"), fs::path("a.ffpreset"));
  EXPECT_EQ(presets::withExtension("a.FFPRESET"), fs::path("a.FFPRESET.ffpreset"));
  EXPECT_EQ(presets::presetPathIn("/p", "My Pad"), fs::path("/p/My Pad.ffpreset"));
  // Names are bytes, in and out.
  const std::string bytes = "Caf\xc3\xa9 \xff";
  // The byte 0xff cannot occur in valid UTF-8, so this fails if the conversion replaces or rejects
  // what it cannot decode.
  EXPECT_EQ(presets::utf8Of(presets::pathFrom(bytes)), bytes);
}

TEST(PresetListing, KeepsRegularPresetFilesInCaseBlindOrder) {
  TempHome home;
  const fs::path folder = home.presets();
  fs::create_directories(folder);
  // The names try out the order. "_" stands before the letters only when they are compared in
  // lower case, since its code lies between "Z" and "a". Names equal apart from case fall back to
  // byte order, "Pad" before "pad", and a shorter name goes before a longer one that begins with
  // it.
  for (const char* name : {"b", "A", "a", ".x", "Pads", "pad", "Pad", "_z"}) {
    writePreset(folder / (std::string(name) + ".ffpreset"), sound(0));
  }
  writePreset(folder / "c.FFPRESET", sound(0));
  writePreset(folder / "notes.txt", sound(0));
  writePreset(folder / "e.ffpreset.tmp", sound(0));
  fs::create_directory(folder / "d.ffpreset");
  ASSERT_EQ(::mkfifo((folder / "fifo.ffpreset").c_str(), 0600), 0);
  // A link counts as what it points to: this one reaches a regular file and is listed, the next
  // one reaches nothing and is not.
  fs::create_symlink(folder / "b.ffpreset", folder / "linked.ffpreset");
  fs::create_symlink(folder / "missing.ffpreset", folder / "dangling.ffpreset");

  EXPECT_EQ(presets::presetNamesIn(folder),
            (std::vector<std::string>{"_z", "A", "a", "b", "linked", "Pad", "pad", "Pads"}));
  // A folder that is missing or has no path gives an empty list, so callers need no separate error
  // case.
  EXPECT_TRUE(presets::presetNamesIn(home.root / "nowhere").empty());
  EXPECT_TRUE(presets::presetNamesIn("").empty());
}

TEST(PresetFiles, ReadFileTakesOnlySmallRegularFfmtFiles) {
  TempHome home;
  const fs::path dir = home.root;
  const std::string valid = ffmt(sound(3));
  formant::state::PresetFile record{"Other", sound(4)};
  // The record carries sound(4) while the file's own values are sound(3). The expectation below is
  // sound(3) for both, so the record does not affect what readFile returns.
  const std::string withRecord = ffmt(sound(3), &record);

  // The bytes must match the format exactly: one too many or one too few and nothing is read, not
  // even the values that did arrive. The oversized case is padded to 65537 bytes, one more than 64
  // KiB.
  const struct {
    const char* name;
    std::string bytes;
    bool read;
  } cases[] = {
      {"valid", valid, true},
      {"with record", withRecord, true},
      {"empty", "", false},
      {"trailing byte", valid + "x", false},
      {"truncated", valid.substr(0, valid.size() - 1), false},
      {"oversized", valid + std::string(65537 - valid.size(), '\0'), false},
      {"not ffmt", "hello, world", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (std::string(c.name) + ".ffpreset");
    writeBytes(path, c.bytes);
    const auto read = presets::readFile(path);
    ASSERT_EQ(read.has_value(), c.read);
    if (read) {
      EXPECT_EQ(*read, sound(3));
    }
  }

  // Values the file does not name start from the defaults.
  std::vector<std::uint8_t> one{'F', 'F', 'M', 'T'};
  formant::state::putU32(one, 1);
  formant::state::putU32(one, 0);
  writeBytes(dir / "none.ffpreset", std::string(one.begin(), one.end()));
  // The empty list of values is a valid file and not a failure, and what it yields is sound(0),
  // the defaults.
  EXPECT_EQ(presets::readFile(dir / "none.ffpreset"), sound(0));

  EXPECT_FALSE(presets::readFile(dir / "missing.ffpreset"));
  // A matching extension is not enough: a folder of that name is refused like a missing file.
  fs::create_directory(dir / "x.ffpreset");
  EXPECT_FALSE(presets::readFile(dir / "x.ffpreset"));
}

TEST(PresetFiles, FifoIsNeverOpenedForReading) {
  TempHome home;
  const fs::path fifo = home.root / "pipe.ffpreset";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In a child, so a read that waited for a writer would be caught by the time bound.
  EXPECT_EQ(runChild([&] { return presets::readFile(fifo) ? 1 : 0; }, std::chrono::seconds(5)), 0);
}

TEST(PresetFiles, RevisionFollowsWritesAndReplacements) {
  TempHome home;
  const fs::path path = home.root / "r.ffpreset";
  // A missing file has no revision, which is not the same as having an old one.
  EXPECT_FALSE(presets::revisionOf(path));
  writePreset(path, sound(1));
  const auto first = presets::revisionOf(path);
  ASSERT_TRUE(first);
  // Asking twice without a write in between must give equal answers, or an untouched file would
  // look as if someone had changed it.
  EXPECT_EQ(presets::revisionOf(path), first);
  EXPECT_EQ(first->size, ffmt(sound(1)).size());

  // Same size, other bytes, through a rename: another inode.
  ASSERT_TRUE(formant::files::writeWhole(path, ffmt(sound(2))));
  EXPECT_NE(presets::revisionOf(path), first);
}

TEST(PresetCreation, NewFileOrEexistWithNothingLeftBehind) {
  TempHome home;
  const fs::path folder = home.root / "p";
  fs::create_directories(folder);
  const fs::path path = folder / "Pad.ffpreset";

  std::optional<presets::FileRevision> revision;
  // The result is an error code, so false means success. The revision comes back through the last
  // argument and must be that of the file just created.
  EXPECT_FALSE(presets::createLibraryPreset(path, sound(1), revision));
  EXPECT_EQ(revision, presets::revisionOf(path));
  EXPECT_EQ(presets::readFile(path), sound(1));

  const std::string before = readBytes(path);
  const auto beforeRevision = presets::revisionOf(path);
  std::optional<presets::FileRevision> second;
  EXPECT_EQ(presets::createLibraryPreset(path, sound(2), second),
            std::make_error_code(std::errc::file_exists));
  // After a refusal the revision stays empty, so the caller cannot mistake the existing file for
  // its own.
  EXPECT_FALSE(second);
  EXPECT_EQ(readBytes(path), before);
  EXPECT_EQ(presets::revisionOf(path), beforeRevision);

  // A folder or a dangling link under the name counts as taken too.
  fs::create_directory(folder / "Dir.ffpreset");
  fs::create_symlink(folder / "gone", folder / "Link.ffpreset");
  EXPECT_EQ(presets::createLibraryPreset(folder / "Dir.ffpreset", sound(2), second),
            std::errc::file_exists);
  EXPECT_EQ(presets::createLibraryPreset(folder / "Link.ffpreset", sound(2), second),
            std::errc::file_exists);
  // Creating through the dangling link would have made its target. That "gone" still does not
  // exist shows the link was not followed.
  EXPECT_FALSE(fs::exists(folder / "gone"));

  // A missing parent folder is reported as an error and is not created on the way.
  EXPECT_TRUE(presets::createLibraryPreset(home.root / "nowhere/x.ffpreset", sound(2), second));
  // The whole listing is compared, so a temporary file left by one of the failed attempts would
  // show here.
  EXPECT_EQ(entriesIn(folder),
            (std::vector<std::string>{"Dir.ffpreset", "Link.ffpreset", "Pad.ffpreset"}));
}

TEST(PresetCreation, TwoProcessesRacingForOneNameGetOneWinner) {
  TempHome home;
  const fs::path folder = home.root / "race";
  fs::create_directories(folder);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const fs::path path = folder / ("Pad " + std::to_string(round) + ".ffpreset");
    // The pipe is a starting gate: both children wait in read until the last write end is closed,
    // then set off as close together as possible.
    Pipe go;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      children[c] = startChild([&, c] {
        // Each child inherits the write end. If it kept its copy open, its own read would never
        // see the end of the pipe and it would wait for ever.
        go.closeWrite();
        char byte;
        if (::read(go.readEnd(), &byte, 1) != 0) return 3;  // released when the parent closes it
        std::optional<presets::FileRevision> revision;
        // The children write different sounds, so the content of the file later tells which of
        // them created it.
        const auto error = presets::createLibraryPreset(path, sound(1 + c), revision);
        // Exit codes: 10 or 11 for the winner, 1 for a loser told that the file exists, 2 for
        // another error and 3 for a broken gate.
        if (!error) return 10 + c;
        return error == std::errc::file_exists ? 1 : 2;
      });
    }
    go.closeWrite();
    const auto a = waitChild(children[0], std::chrono::seconds(10));
    const auto b = waitChild(children[1], std::chrono::seconds(10));
    ASSERT_TRUE(a && b);
    // If the first child did not win, the second is taken as the winner. Codes 1 and 11 give
    // winner 1, and the file must then hold sound(2).
    const int winner = *a >= 10 ? *a - 10 : *b - 10;
    EXPECT_TRUE((*a == 10 && *b == 1) || (*a == 1 && *b == 11)) << *a << " " << *b;
    EXPECT_EQ(presets::readFile(path), sound(1 + winner));
  }
  EXPECT_EQ(entriesIn(folder).size(), 20u);  // no temporary file left by either side
}

TEST(FolderLockTest, SecondHolderWaitsForRelease) {
  TempHome home;
  const fs::path folder = home.root;
  // The parent sends on go once it holds the lock, and the child answers on got once it has the
  // lock too. Both sides close the ends they do not use, so a side that dies is noticed as an end
  // of file.
  Pipe go, got;
  // Forked before the parent locks: a child would otherwise inherit the parent's open folder and
  // with it the lock.
  const pid_t child = startChild([&] {
    go.closeWrite();
    got.closeRead();
    char byte;
    if (::read(go.readEnd(), &byte, 1) != 1) return 2;
    presets::FolderLock second(folder);
    if (!second.held) return 1;
    got.send();
    return 0;
  });
  go.closeRead();
  got.closeWrite();
  // Held through a pointer so that it can be released in the middle of the test.
  auto lock = std::make_unique<presets::FolderLock>(folder);
  ASSERT_TRUE(lock->held);
  go.send();
  // Silence means that the child has not got the lock. A child whose lock had failed would be
  // silent as well, but it leaves with 1 and the last check catches it.
  EXPECT_FALSE(byteWithin(got.readEnd(), std::chrono::milliseconds(300)));
  lock.reset();
  EXPECT_TRUE(byteWithin(got.readEnd(), std::chrono::seconds(10)));
  EXPECT_EQ(waitChild(child, std::chrono::seconds(10)), 0);
}

// A lock that belongs to the process, as fcntl record locks do, would let the second thread
// straight in. This needs one that belongs to each opening of the folder.
TEST(FolderLockTest, ThreadsOfOneProcessExcludeEachOther) {
  TempHome home;
  auto lock = std::make_unique<presets::FolderLock>(home.root);
  // Atomic because this thread reads it while the other may be writing it.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    presets::FolderLock second(home.root);
    taken = second.held;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken);
  // The release has to come before the join: the other thread waits for the lock, and joining it
  // first would leave both waiting for ever. Only after the join is taken final.
  lock.reset();
  other.join();
  EXPECT_TRUE(taken);
}

TEST(FolderLockTest, KilledHolderReleasesIt) {
  TempHome home;
  const fs::path folder = home.root;
  Pipe holding;
  const pid_t holder = startChild([&] {
    holding.closeRead();
    presets::FolderLock lock(folder);
    if (!lock.held) return 1;
    holding.send();
    // The child never leaves this loop, so its lock's destructor cannot run. The only release left
    // is the one the kernel makes when the process dies.
    for (;;) ::pause();
  });
  holding.closeWrite();
  // The byte proves that the lock is held before the kill. Killing earlier could hit a child that
  // never had it and prove nothing.
  ASSERT_TRUE(byteWithin(holding.readEnd(), std::chrono::seconds(10)));
  ::kill(holder, SIGKILL);
  EXPECT_FALSE(waitChild(holder, std::chrono::seconds(10)));  // died of the signal

  // A fresh process must get the lock. If the dead holder's lock lingered, this child would wait
  // until the time bound and not return 0.
  EXPECT_EQ(
      runChild([&] { return presets::FolderLock(folder).held ? 0 : 1; }, std::chrono::seconds(10)),
      0);
}

// Nothing is thrown and nothing waits when the folder cannot be locked, so a caller learns of it
// only by looking at held. A regular file in the folder's place is refused in the same way.
TEST(FolderLockTest, MissingFolderIsNotHeld) {
  TempHome home;
  EXPECT_FALSE(presets::FolderLock(home.root / "missing").held);
  writeBytes(home.root / "file", "x");
  EXPECT_FALSE(presets::FolderLock(home.root / "file").held);
}

TEST(LibraryEntry, SpellingOfTheFolder) {
  TempHome home;
  const fs::path folder = home.root / "p";
  fs::create_directories(folder);
  writePreset(folder / "My Pad.ffpreset", sound(1));
  // The path comes back only when the folder has an entry spelled exactly like it. A plain
  // existence check would not do on a file system that ignores case, where "my pad" would be found
  // as well. A missing folder also gives the empty path.
  EXPECT_EQ(presets::libraryEntryPath(folder / "My Pad.ffpreset"), folder / "My Pad.ffpreset");
  EXPECT_EQ(presets::libraryEntryPath(folder / "my pad.ffpreset"), fs::path());
  EXPECT_EQ(presets::libraryEntryPath(home.root / "nowhere/x.ffpreset"), fs::path());
}

}  // namespace
}  // namespace presets_test
