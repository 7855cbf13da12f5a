// [SECTION] index: tables and lookups; UTF-8; bidi (X1-X10, W1-W7, N0-N2, I1-I2, L1, L2);
// grapheme clusters; line breaks.

#include "tarn/ui/unicode.h"

#include <algorithm>
#include <tuple>

#include "tarn/ui/unicode_data.h"
#include "tarn/utf8.h"

namespace tarn::ui {

// The tables' sizes are those of the Unicode 17.0 data the generator reads; a change of data or
// encoding shows here first.
static_assert(std::tuple_size_v<decltype(unicode_data::bidi)> == 1267);
static_assert(std::tuple_size_v<decltype(unicode_data::graphemes)> == 2168);
static_assert(std::tuple_size_v<decltype(unicode_data::lineBreaks)> == 2812);
static_assert(std::tuple_size_v<decltype(unicode_data::mirrors)> == 428);
static_assert(std::tuple_size_v<decltype(unicode_data::brackets)> == 64);

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Tables and lookups

using BC = BidiClass;

// The algorithms' lookups narrow the bisection of valueOf() to the words of one 256-code-point
// block: `first[b]` is the index of the word that holds code point b << 8, so the value of a
// code point of block b is among words first[b] to first[b + 1]. Built once from the tables.
constexpr size_t kBlocks = 0x1100;

template <size_t N>
struct BlockIndex {
  std::array<uint16_t, kBlocks + 1> first{};

  explicit BlockIndex(const std::array<uint32_t, N>& table) {
    static_assert(N < 0x10000);
    size_t i = 0;
    for (size_t b = 0; b <= kBlocks; ++b) {
      const uint32_t start = static_cast<uint32_t>(b) << 8;
      while (i + 1 < N && (table[i + 1] >> 8) <= start) ++i;
      first[b] = static_cast<uint16_t>(i);
    }
  }
};

// A lookup that also remembers the range of its last answer, which the next code point of a run
// of text in one script usually falls in again.
template <size_t N>
class PropertyLookup {
 public:
  PropertyLookup(const std::array<uint32_t, N>& table, const std::array<uint8_t, 128>& ascii,
                 const BlockIndex<N>& index)
      : table_(table), ascii_(ascii), index_(index) {}

  uint8_t operator()(char32_t c) {
    if (c < 128) return ascii_[c];
    if (c - first_ < size_) return value_;  // also false below first_
    if (c > 0x10FFFF) c = 0x10FFFF;
    const size_t block = c >> 8;
    const uint32_t key = (static_cast<uint32_t>(c) << 8) | 0xFF;
    const uint32_t* base = table_.data() + index_.first[block];
    size_t length = index_.first[block + 1] - index_.first[block] + 1;
    while (length > 1) {
      size_t half = length / 2;
      base = base[half] <= key ? base + half : base;
      length -= half;
    }
    const size_t i = static_cast<size_t>(base - table_.data());
    if (*base > key) {  // before the first word
      first_ = 0;
      size_ = *base >> 8;
      value_ = 0;
    } else {
      first_ = *base >> 8;
      size_ = (i + 1 < N ? table_[i + 1] >> 8 : 0x110000) - first_;
      value_ = static_cast<uint8_t>(*base & 0xFF);
    }
    return value_;
  }

 private:
  const std::array<uint32_t, N>& table_;
  const std::array<uint8_t, 128>& ascii_;
  const BlockIndex<N>& index_;
  char32_t first_ = 0;  // the remembered range [first_, first_ + size_)
  char32_t size_ = 0;
  uint8_t value_ = 0;
};

template <size_t N>
PropertyLookup<N> makeLookup(const std::array<uint32_t, N>& table,
                             const std::array<uint8_t, 128>& ascii) {
  // One index per table, made on first use; the tables are constant-initialized.
  static const BlockIndex<N> index(table);
  return {table, ascii, index};
}

inline auto bidiCursor() { return makeLookup(unicode_data::bidi, unicode_data::bidiAscii); }
inline auto graphemeCursor() {
  return makeLookup(unicode_data::graphemes, unicode_data::graphemesAscii);
}
inline auto lineCursor() {
  return makeLookup(unicode_data::lineBreaks, unicode_data::lineBreaksAscii);
}
using BidiCursor = decltype(bidiCursor());
using GraphemeCursor = decltype(graphemeCursor());
using LineCursor = decltype(lineCursor());

inline BC classOf(char32_t c) {
  return static_cast<BC>(unicode_data::valueOf(unicode_data::bidi, unicode_data::bidiAscii, c));
}

// clang-format off
// Grapheme_Cluster_Break values (bits 0-3 of the grapheme byte).
enum Gcb : uint8_t {
  kOther, kCR, kLF, kControl, kExtend, kZWJ, kRegional, kPrepend, kSpacingMark,
  kHangulL, kHangulV, kHangulT, kHangulLV, kHangulLVT,
};
constexpr uint8_t kPictographicBit = 0x10;
// Indic_Conjunct_Break values (bits 5-6).
enum Incb : uint8_t { kIncbNone, kIncbLinker, kIncbConsonant, kIncbExtend };
// clang-format on

// clang-format off
// Line-break classes (bits 0-5 of the line-break byte), after the build-time resolution of LB1.
enum Lb : uint8_t {
  BK, CR, LF, CM, NL, WJ, ZW, GL, SP, ZWJ, B2, BA, BB, HY, HH, CB, CL, CP, EX, IN, NS, OP,
  QU, QU_Pi, QU_Pf, IS, NU, PO, PR, SY, AL, AK, AP, AS, EB, EM, H2, H3, HL, ID, JL, JV, JT, RI,
  VF, VI,
  kSot = 62,  // start of text, as the class before the first unit
  kEot = 63,  // end of text, as the class after the last unit
};
// clang-format on
constexpr uint8_t kWideBit = 0x40;         // East_Asian_Width F, W or H
constexpr uint8_t kPictUnassigned = 0x80;  // Extended_Pictographic and General_Category Cn

constexpr uint64_t set(std::initializer_list<Lb> classes) {
  uint64_t bits = 0;
  for (Lb c : classes) bits |= uint64_t{1} << c;
  return bits;
}
constexpr bool in(uint8_t c, uint64_t classes) { return (classes >> c) & 1; }

inline uint8_t lineByteOf(char32_t c) {
  return unicode_data::valueOf(unicode_data::lineBreaks, unicode_data::lineBreaksAscii, c);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] UTF-8

// Sequence lengths and the second byte's range come from tarn/utf8.h; the decoders are below, each
// by what it serves (graphemeAt, readMultiByte).

// ---------------------------------------------------------------------------------------------
// [SECTION] Bidi

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr uint8_t kMaxDepth = 125;
constexpr size_t kBracketStackSize = 63;

inline bool isIsolateInitiator(BC c) { return c == BC::LRI || c == BC::RLI || c == BC::FSI; }
inline bool isRemovedByX9(BC c) {
  return c == BC::LRE || c == BC::RLE || c == BC::LRO || c == BC::RLO || c == BC::PDF ||
         c == BC::BN;
}
inline bool isNeutralOrIsolate(BC c) {
  return c == BC::B || c == BC::S || c == BC::WS || c == BC::ON || c == BC::LRI || c == BC::RLI ||
         c == BC::FSI || c == BC::PDI;
}
// The strong direction a resolved type counts as in N0 and N1: numbers count as R.
inline BC strongOf(BC c) {
  if (c == BC::L) return BC::L;
  if (c == BC::R || c == BC::AL || c == BC::EN || c == BC::AN) return BC::R;
  return BC::ON;
}

inline bool isSeparator(BC c) { return c == BC::S || c == BC::B; }

// The code points from U+0080 on whose class is S or B (two in Unicode 17.0), read from the
// table once, so that rule L1 can pass over other text without a lookup.
struct Separators {
  std::array<std::pair<char32_t, char32_t>, 16> ranges{};  // [first, end)
  size_t count = 0;
  bool overflow = false;  // more ranges than fit: every code point counts as a candidate

  Separators() {
    const auto& table = unicode_data::bidi;
    for (size_t i = 0; i < table.size(); ++i) {
      if (!isSeparator(static_cast<BC>(table[i] & 0xFF))) continue;
      char32_t from = std::max<char32_t>(table[i] >> 8, 0x80);
      char32_t to = i + 1 < table.size() ? table[i + 1] >> 8 : 0x110000;
      if (from >= to) continue;
      if (count == ranges.size()) {
        overflow = true;
      } else {
        ranges[count++] = {from, to};
      }
    }
  }
  bool holds(char32_t c) const {
    if (overflow) return true;
    for (size_t k = 0; k < count; ++k) {
      if (c >= ranges[k].first && c < ranges[k].second) return true;
    }
    return false;
  }
};

struct LevelRun {
  size_t start = 0;  // first kept code point
  size_t end = 0;    // one past the last kept code point
  uint8_t level = 0;
  bool linked = false;  // continues an isolating run sequence begun by an earlier run
};

struct BracketPair {
  size_t open = 0;  // positions in the isolating run sequence
  size_t close = 0;
};

// Working arrays of resolveBidi, one set per thread, reused so that steady use allocates nothing.
struct BidiScratch {
  std::vector<BC> original;     // Bidi_Class of each code point
  std::vector<BC> types;        // the type as the rules change it
  std::vector<size_t> match;    // isolate initiator <-> matching PDI, else kNone
  std::vector<size_t> pending;  // open isolate initiators while matching
  std::vector<LevelRun> runs;
  std::vector<size_t> sequence;   // code-point indices of one isolating run sequence
  std::vector<BC> sequenceTypes;  // the types of that sequence, gathered
  std::vector<BracketPair> pairs;
};

BidiScratch& bidiScratch() {
  thread_local BidiScratch scratch;
  return scratch;
}

// Rules P2 and P3 over [from, to): 0 or 1 for the first strong character, skipping isolates, or
// kNone when there is none.
size_t firstStrongLevel(const BidiScratch& s, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    BC c = s.original[i];
    if (c == BC::L) return 0;
    if (c == BC::R || c == BC::AL) return 1;
    if (isIsolateInitiator(c)) {
      if (s.match[i] == kNone) return kNone;  // the isolate runs to the end
      i = s.match[i];
    }
  }
  return kNone;
}

// Rules X1 to X8: the explicit levels, with the types of overridden characters changed.
void explicitLevels(BidiScratch& s, uint8_t paragraphLevel, std::vector<uint8_t>& levels) {
  struct Status {
    uint8_t level;
    BC override;  // ON for none, else L or R
    bool isolate;
  };
  std::array<Status, kMaxDepth + 2> stack;
  size_t depth = 0;
  stack[depth++] = {paragraphLevel, BC::ON, false};
  size_t overflowIsolates = 0, overflowEmbeddings = 0, validIsolates = 0;
  const size_t n = s.original.size();

  auto nextLevel = [](uint8_t level, bool rtl) -> uint8_t {
    return rtl ? static_cast<uint8_t>((level + 1) | 1) : static_cast<uint8_t>((level + 2) & ~1);
  };
  auto applyOverride = [&](size_t i) {
    const Status& top = stack[depth - 1];
    levels[i] = top.level;
    if (top.override != BC::ON) s.types[i] = top.override;
  };

  for (size_t i = 0; i < n; ++i) {
    BC c = s.original[i];
    switch (c) {
      case BC::RLE:
      case BC::LRE:
      case BC::RLO:
      case BC::LRO: {  // X2 to X5
        levels[i] = stack[depth - 1].level;
        bool rtl = c == BC::RLE || c == BC::RLO;
        uint8_t level = nextLevel(stack[depth - 1].level, rtl);
        if (level <= kMaxDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
          BC override = c == BC::RLO ? BC::R : c == BC::LRO ? BC::L : BC::ON;
          stack[depth++] = {level, override, false};
        } else if (overflowIsolates == 0) {
          ++overflowEmbeddings;
        }
        break;
      }
      case BC::RLI:
      case BC::LRI:
      case BC::FSI: {  // X5a to X5c
        applyOverride(i);
        bool rtl = c == BC::RLI;
        if (c == BC::FSI) {
          size_t to = s.match[i] == kNone ? n : s.match[i];
          rtl = firstStrongLevel(s, i + 1, to) == 1;
        }
        uint8_t level = nextLevel(stack[depth - 1].level, rtl);
        if (level <= kMaxDepth && overflowIsolates == 0 && overflowEmbeddings == 0) {
          ++validIsolates;
          stack[depth++] = {level, BC::ON, true};
        } else {
          ++overflowIsolates;
        }
        break;
      }
      case BC::PDI:  // X6a
        if (overflowIsolates > 0) {
          --overflowIsolates;
        } else if (validIsolates > 0) {
          overflowEmbeddings = 0;
          while (!stack[depth - 1].isolate) --depth;
          --depth;
          --validIsolates;
        }
        applyOverride(i);
        break;
      case BC::PDF:  // X7
        levels[i] = stack[depth - 1].level;
        if (overflowIsolates == 0) {
          if (overflowEmbeddings > 0) {
            --overflowEmbeddings;
          } else if (!stack[depth - 1].isolate && depth >= 2) {
            --depth;
          }
        }
        break;
      case BC::B:  // X8, without ending the embeddings: the caller splits paragraphs
        levels[i] = paragraphLevel;
        break;
      case BC::BN:
        levels[i] = stack[depth - 1].level;
        break;
      default:  // X6
        applyOverride(i);
        break;
    }
  }
}

// One isolating run sequence, its types gathered in order so that the rules run over contiguous
// memory; `index` gives each one's position in the paragraph (none: the positions 0, 1, 2, ...).
struct Sequence {
  BC* types = nullptr;
  size_t size = 0;
  const size_t* index = nullptr;
  uint8_t level = 0;
  BC sos = BC::L;
  BC eos = BC::L;

  size_t at(size_t k) const { return index ? index[k] : k; }
  BC embedding() const { return (level & 1) ? BC::R : BC::L; }
};

// Rules W1 to W7, in two passes.
void resolveWeak(Sequence& q) {
  BC* t = q.types;
  const size_t m = q.size;

  // W1: NSM takes the type before it, ON after an isolate initiator or PDI. W2: EN after AL
  // becomes AN. W3: AL becomes R.
  BC previous = q.sos;  // the type before, as W1 leaves it
  BC strong = q.sos;    // the last L, R or AL
  for (size_t k = 0; k < m; ++k) {
    BC c = t[k];
    if (c == BC::NSM) c = (isIsolateInitiator(previous) || previous == BC::PDI) ? BC::ON : previous;
    previous = c;
    if (c == BC::L || c == BC::R || c == BC::AL) strong = c;
    if (c == BC::EN && strong == BC::AL) c = BC::AN;
    if (c == BC::AL) c = BC::R;
    t[k] = c;
  }

  // W4: a single separator between two numbers of one kind. W5: terminators next to a European
  // number. W6: other separators and terminators become ON. W7: EN after L (or an L sos) is L.
  // W4 sees the types W4 left before it and the untouched one after; W5 runs after W4.
  BC previousW4 = BC::ON;
  strong = q.sos;
  for (size_t k = 0; k < m;) {
    BC c = t[k];
    if (c == BC::ET) {
      size_t end = k;
      while (end < m && t[end] == BC::ET) ++end;
      bool number = previousW4 == BC::EN || (end < m && t[end] == BC::EN);
      BC value = !number ? BC::ON : strong == BC::L ? BC::L : BC::EN;
      std::fill(t + k, t + end, value);
      previousW4 = BC::ET;
      k = end;
      continue;
    }
    if ((c == BC::ES || c == BC::CS) && k > 0 && k + 1 < m) {
      BC next = t[k + 1];
      if (previousW4 == BC::EN && next == BC::EN) {
        c = BC::EN;
      } else if (c == BC::CS && previousW4 == BC::AN && next == BC::AN) {
        c = BC::AN;
      }
    }
    previousW4 = c;
    if (c == BC::ES || c == BC::CS) {
      c = BC::ON;
    } else if (c == BC::EN && strong == BC::L) {
      c = BC::L;
    } else if (c == BC::L || c == BC::R) {
      strong = c;
    }
    t[k++] = c;
  }
}

// U+2329 and U+232A pair as their canonical equivalents U+3008 and U+3009.
inline char32_t canonicalBracket(char32_t c) {
  if (c == 0x2329) return 0x3008;
  if (c == 0x232A) return 0x3009;
  return c;
}
const std::array<uint32_t, 2>* openingEntry(char32_t c) {
  const auto& table = unicode_data::brackets;
  auto it = std::lower_bound(table.begin(), table.end(), c,
                             [](const std::array<uint32_t, 2>& e, char32_t v) { return e[0] < v; });
  return it != table.end() && (*it)[0] == c ? &*it : nullptr;
}

// For a bracket `c` (canonical): its closing bracket when it opens a pair; 0 when it closes
// one, with `opening` set; kNotBracket otherwise.
constexpr char32_t kNotBracket = 0xFFFFFFFF;
char32_t closingOf(char32_t c, char32_t& opening) {
  if (c < 0x80) {
    switch (c) {
      case '(':
        return ')';
      case '[':
        return ']';
      case '{':
        return '}';
      case ')':
        opening = '(';
        return 0;
      case ']':
        opening = '[';
        return 0;
      case '}':
        opening = '{';
        return 0;
      default:
        return kNotBracket;
    }
  }
  if (const auto* entry = openingEntry(c)) return (*entry)[1];
  char32_t mirror = canonicalBracket(mirrored(c));
  const auto* entry = mirror != c ? openingEntry(mirror) : nullptr;
  if (entry == nullptr || (*entry)[1] != c) return kNotBracket;
  opening = mirror;
  return 0;
}

// BD16: the bracket pairs of the sequence, sorted by their opening bracket.
void findBracketPairs(BidiScratch& s, std::span<const char32_t> text, const Sequence& q) {
  s.pairs.clear();
  struct Open {
    char32_t closing;
    size_t position;
  };
  std::array<Open, kBracketStackSize> stack;
  size_t depth = 0;
  for (size_t k = 0; k < q.size; ++k) {
    if (q.types[k] != BC::ON) continue;
    char32_t c = canonicalBracket(text[q.at(k)]);
    char32_t opening = 0;
    char32_t closing = closingOf(c, opening);
    if (closing == kNotBracket) continue;
    if (closing != 0) {
      if (depth == kBracketStackSize) break;  // too deep: no more pairing in this sequence
      stack[depth++] = {closing, k};
      continue;
    }
    for (size_t j = depth; j-- > 0;) {
      if (stack[j].closing == c) {
        s.pairs.push_back({stack[j].position, k});
        depth = j;
        break;
      }
    }
  }
  std::sort(s.pairs.begin(), s.pairs.end(),
            [](const BracketPair& a, const BracketPair& b) { return a.open < b.open; });
}

// N0: paired brackets take the embedding direction, or the opposite one when the pair holds only
// that and the context before it agrees.
void resolveBrackets(BidiScratch& s, std::span<const char32_t> text, const Sequence& q) {
  findBracketPairs(s, text, q);
  BC* t = q.types;
  const BC embedding = q.embedding();
  const BC opposite = embedding == BC::L ? BC::R : BC::L;
  auto setBracket = [&](size_t k, BC direction) {
    t[k] = direction;
    for (size_t j = k + 1; j < q.size && s.original[q.at(j)] == BC::NSM; ++j) t[j] = direction;
  };
  for (const BracketPair& pair : s.pairs) {
    bool hasEmbedding = false, hasOpposite = false;
    for (size_t k = pair.open + 1; k < pair.close && !hasEmbedding; ++k) {
      BC strong = strongOf(t[k]);
      hasEmbedding = strong == embedding;
      hasOpposite = hasOpposite || strong == opposite;
    }
    BC direction;
    if (hasEmbedding) {
      direction = embedding;
    } else if (hasOpposite) {
      BC context = q.sos;
      for (size_t k = pair.open; k-- > 0;) {
        BC strong = strongOf(t[k]);
        if (strong != BC::ON) {
          context = strong;
          break;
        }
      }
      direction = context == opposite ? opposite : embedding;
    } else {
      continue;
    }
    setBracket(pair.open, direction);
    setBracket(pair.close, direction);
  }
}

// I1 and I2: the level of a code point at `level` resolved to type `c`.
inline uint8_t implicitLevel(uint8_t level, BC c) {
  if ((level & 1) == 0) {
    if (c == BC::R) return level + 1;
    if (c == BC::AN || c == BC::EN) return level + 2;
  } else if (c == BC::L || c == BC::EN || c == BC::AN) {
    return level + 1;
  }
  return level;
}

// N1 and N2 (neutrals between two like strong directions take it, the rest the embedding's),
// then I1 and I2 into `levels`.
void resolveNeutralsAndLevels(const Sequence& q, std::vector<uint8_t>& levels) {
  const BC* t = q.types;
  const BC embedding = q.embedding();
  BC before = q.sos;
  for (size_t k = 0; k < q.size;) {
    BC c = t[k];
    if (!isNeutralOrIsolate(c)) {
      before = strongOf(c);
      levels[q.at(k)] = implicitLevel(q.level, c);
      ++k;
      continue;
    }
    size_t end = k;
    while (end < q.size && isNeutralOrIsolate(t[end])) ++end;
    BC after = end < q.size ? strongOf(t[end]) : q.eos;
    uint8_t level = implicitLevel(q.level, before == after ? before : embedding);
    for (; k < end; ++k) levels[q.at(k)] = level;
  }
}

// Every rule from W1 on, for one isolating run sequence.
void resolveSequence(BidiScratch& s, std::span<const char32_t> text, Sequence& q,
                     std::vector<uint8_t>& levels) {
  resolveWeak(q);
  resolveBrackets(s, text, q);
  resolveNeutralsAndLevels(q, levels);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Grapheme clusters

// Decodes for cluster scanning: the grapheme byte of the code point at `pos` and its length in
// bytes. Malformed bytes are U+FFFD one byte at a time; a well-begun sequence cut off by the end
// of the text runs to the end.
[[gnu::always_inline]] inline uint8_t graphemeAt(std::string_view text, size_t pos, size_t& length,
                                                 GraphemeCursor& lookup) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  unsigned char lead = bytes[pos];
  length = 1;
  if (lead < 0x80) return unicode_data::graphemesAscii[lead];
  const char32_t kReplacementCharacter = 0xFFFD;
  int size = utf8SequenceLength(lead);
  if (size == 0) return lookup(kReplacementCharacter);
  if (pos + 1 >= n) {
    length = n - pos;
    return lookup(kReplacementCharacter);
  }
  if (!utf8SecondByteFits(lead, bytes[pos + 1])) return lookup(kReplacementCharacter);
  char32_t c = lead & (0xFF >> (size + 1));
  for (int i = 1; i < size; ++i) {
    if (pos + i >= n) {
      length = n - pos;
      return lookup(kReplacementCharacter);
    }
    unsigned char b = bytes[pos + i];
    if ((b & 0xC0) != 0x80) return lookup(kReplacementCharacter);
    c = (c << 6) | (b & 0x3F);
  }
  length = static_cast<size_t>(size);
  return lookup(c);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Line breaks

// One unit of rules LB9 and LB10: a code point with the marks that join it.
struct LineUnit {
  uint8_t cls = kSot;
  bool wide = false;  // East_Asian_Width F, W or H
  bool pictUnassigned = false;
  bool dottedCircle = false;  // U+25CC, which LB28a counts with AK and AS
  bool endsWithZwj = false;   // for LB8a
};

constexpr uint64_t kNoMarksAfter = set({BK, CR, LF, NL, SP, ZW});
constexpr uint64_t kAlphabetic = set({AL, HL});
constexpr uint64_t kHangul = set({JL, JV, JT, H2, H3});
constexpr uint64_t kPiContext = set({BK, CR, LF, NL, OP, QU, QU_Pi, QU_Pf, GL, SP, ZW, kSot});
constexpr uint64_t kPfFollower =
    set({SP, GL, WJ, CL, QU, QU_Pi, QU_Pf, CP, EX, IS, SY, BK, CR, LF, NL, ZW, kEot});
constexpr uint64_t kHyphenContext = set({kSot, BK, CR, LF, NL, SP, ZW, CB, GL});

inline LineUnit unitOf(char32_t c, uint8_t value) {
  LineUnit u;
  u.cls = value & 0x3F;
  u.wide = value & kWideBit;
  u.pictUnassigned = value & kPictUnassigned;
  u.dottedCircle = c == 0x25CC;
  u.endsWithZwj = u.cls == ZWJ;
  if (u.cls == CM || u.cls == ZWJ) u.cls = AL;  // LB10
  return u;
}

// The unit after the one whose first code point is at `i`; `next` gets where it starts.
LineUnit unitAfter(std::span<const char32_t> text, size_t i, size_t& next) {
  uint8_t first = lineByteOf(text[i]) & 0x3F;
  bool marksJoin = !in(first, kNoMarksAfter);
  size_t j = i + 1;
  while (marksJoin && j < text.size()) {
    uint8_t cls = lineByteOf(text[j]) & 0x3F;
    if (cls != CM && cls != ZWJ) break;
    ++j;
  }
  next = j;
  if (j >= text.size()) return LineUnit{kEot};
  return unitOf(text[j], lineByteOf(text[j]));
}

constexpr bool isQuotation(uint8_t c) { return c == QU || c == QU_Pi || c == QU_Pf; }
inline bool isAksara(const LineUnit& u) { return u.cls == AK || u.cls == AS || u.dottedCircle; }

// Rules LB4 to LB31 (but LB8a) for the opportunity between unit classes A and B. What the rules
// need beyond the two classes they ask of `ctx`, and only for the pairs whose rules read it, so
// that a probe can find the pairs the classes alone decide (kPairs).
template <class Context>
constexpr LineBreak decideBreak(uint8_t A, uint8_t B, Context& ctx) {
  using enum LineBreak;
  if (A == BK) return Mandatory;                         // LB4
  if (A == CR) return B == LF ? Prohibited : Mandatory;  // LB5
  if (A == LF || A == NL) return Mandatory;
  if (in(B, set({BK, CR, LF, NL}))) return Prohibited;  // LB6
  if (B == SP || B == ZW) return Prohibited;            // LB7
  // The last unit that is not SP, for the rules of the form X SP* ...
  const uint8_t base = A == SP ? ctx.beforeSpaces() : A;
  if (base == ZW) return Allowed;                                              // LB8
  if (A == WJ || B == WJ) return Prohibited;                                   // LB11
  if (A == GL) return Prohibited;                                              // LB12
  if (B == GL && !in(A, set({SP, BA, HY, HH}))) return Prohibited;             // LB12a
  if (in(B, set({CL, CP, EX, SY}))) return Prohibited;                         // LB13
  if (base == OP) return Prohibited;                                           // LB14
  if (base == QU_Pi && ctx.quoteOpens()) return Prohibited;                    // LB15a
  if (B == QU_Pf && in(ctx.classAfter(), kPfFollower)) return Prohibited;      // LB15b
  if (A == SP && B == IS && ctx.classAfter() == NU) return Allowed;            // LB15c
  if (B == IS) return Prohibited;                                              // LB15d
  if ((base == CL || base == CP) && B == NS) return Prohibited;                // LB16
  if (base == B2 && B == B2) return Prohibited;                                // LB17
  if (A == SP) return Allowed;                                                 // LB18
  if (B == QU || B == QU_Pf || A == QU || A == QU_Pi) return Prohibited;       // LB19
  if (isQuotation(B) && (!ctx.wide() || !ctx.wideAfter())) return Prohibited;  // LB19a
  if (isQuotation(A) && (!ctx.wideNext() || !ctx.wideBefore())) return Prohibited;
  if (A == CB || B == CB) return Allowed;  // LB20
  if ((A == HY || A == HH) && in(B, kAlphabetic) && in(ctx.before(), kHyphenContext)) {
    return Prohibited;  // LB20a
  }
  if (in(B, set({BA, HH, HY, NS})) || A == BB) return Prohibited;                // LB21
  if ((A == HY || A == HH) && B != HL && ctx.before() == HL) return Prohibited;  // LB21a
  if (A == SY && B == HL) return Prohibited;                                     // LB21b
  if (B == IN) return Prohibited;                                                // LB22
  if ((in(A, kAlphabetic) && B == NU) || (A == NU && in(B, kAlphabetic))) {
    return Prohibited;  // LB23
  }
  if ((A == PR && in(B, set({ID, EB, EM}))) || (in(A, set({ID, EB, EM})) && B == PO)) {
    return Prohibited;  // LB23a
  }
  if ((in(A, set({PR, PO})) && in(B, kAlphabetic)) ||
      (in(A, kAlphabetic) && in(B, set({PR, PO})))) {
    return Prohibited;  // LB24
  }
  // LB25: numbers with their prefixes, postfixes, separators and closing punctuation.
  if (in(A, set({PO, PR, HY, IS})) && B == NU) return Prohibited;
  if (A == NU && in(B, set({PO, PR, NU}))) return Prohibited;
  if ((A == SY || A == IS) && in(B, set({PO, PR, NU})) && ctx.number() == 1) return Prohibited;
  if ((A == CL || A == CP) && (B == PO || B == PR) && ctx.number() == 2) return Prohibited;
  if ((A == PO || A == PR) && B == OP && ctx.numberAfter()) return Prohibited;
  // LB26 and LB27: Korean syllables.
  if (A == JL && in(B, set({JL, JV, H2, H3}))) return Prohibited;
  if (in(A, set({JV, H2})) && (B == JV || B == JT)) return Prohibited;
  if ((A == JT || A == H3) && B == JT) return Prohibited;
  if ((in(A, kHangul) && B == PO) || (A == PR && in(B, kHangul))) return Prohibited;
  if (in(A, kAlphabetic) && in(B, kAlphabetic)) return Prohibited;  // LB28
  // LB28a: orthographic syllables of Brahmic scripts; U+25CC counts with AK and AS.
  if (A == AP && (B == AK || B == AS || (B == AL && ctx.dottedNext()))) return Prohibited;
  if ((B == VF || B == VI) && (A == AK || A == AS || (A == AL && ctx.dotted()))) {
    return Prohibited;
  }
  if (A == VI && (B == AK || (B == AL && ctx.dottedNext())) && ctx.aksaraBefore()) {
    return Prohibited;
  }
  if (in(A, set({AK, AS, AL})) && in(B, set({AK, AS, AL})) && (A != AL || ctx.dotted()) &&
      (B != AL || ctx.dottedNext()) && ctx.classAfter() == VF) {
    return Prohibited;
  }
  if (A == IS && in(B, kAlphabetic)) return Prohibited;                           // LB29
  if (in(A, set({AL, HL, NU})) && B == OP && !ctx.wideNext()) return Prohibited;  // LB30
  if (A == CP && in(B, set({AL, HL, NU})) && !ctx.wide()) return Prohibited;
  if (A == RI && B == RI && ctx.regional() % 2 == 1) return Prohibited;  // LB30a
  if (B == EM && (A == EB || ctx.pictUnassigned())) return Prohibited;   // LB30b
  return Allowed;                                                        // LB31
}

// Stands in for the context when the pair table is built: notes that the rules asked for it.
// Spaces stand after an ordinary unit in the table; the other cases go through the rules.
struct PairProbe {
  bool used = false;
  constexpr uint8_t beforeSpaces() { return AL; }
  constexpr bool ask() { return used = true, false; }
  constexpr bool quoteOpens() { return ask(); }
  constexpr uint8_t classAfter() { return ask(), kEot; }
  constexpr bool wide() { return ask(); }
  constexpr bool wideNext() { return ask(); }
  constexpr bool wideAfter() { return ask(); }
  constexpr bool wideBefore() { return ask(); }
  constexpr uint8_t before() { return ask(), kSot; }
  constexpr int number() { return ask(); }
  constexpr bool numberAfter() { return ask(); }
  constexpr bool dotted() { return ask(); }
  constexpr bool dottedNext() { return ask(); }
  constexpr bool aksaraBefore() { return ask(); }
  constexpr size_t regional() { return ask(); }
  constexpr bool pictUnassigned() { return ask(); }
};

// kPairs[A][B]: the opportunity between classes A and B where the two decide it (a space after
// an ordinary unit for A = SP), else kAskRules.
constexpr uint8_t kAskRules = 0xFF;
constexpr auto kPairs = [] {
  std::array<std::array<uint8_t, 64>, 64> table{};
  for (uint8_t a = 0; a < 64; ++a) {
    for (uint8_t b = 0; b < 64; ++b) {
      PairProbe probe;
      LineBreak decision = decideBreak(a, b, probe);
      table[a][b] = probe.used ? kAskRules : static_cast<uint8_t>(decision);
    }
  }
  return table;
}();

// The context of one pair in the text, for the rules the table cannot answer.
struct LineContext {
  std::span<const char32_t> text;
  size_t at;  // where unit b starts
  const LineUnit& a;
  const LineUnit& b;
  uint8_t lastNonSpace;
  bool opens;
  uint8_t beforeA;
  bool beforeWide;
  bool beforeAksara;
  int numberState;
  size_t regionalCount;

  uint8_t beforeSpaces() const { return lastNonSpace; }
  bool quoteOpens() const { return opens; }
  LineUnit unitAfterB() const {
    size_t next;
    return unitAfter(text, at, next);
  }
  uint8_t classAfter() const { return unitAfterB().cls; }
  bool wide() const { return a.wide; }
  bool wideNext() const { return b.wide; }
  bool wideAfter() const {
    LineUnit u = unitAfterB();
    return u.cls != kEot && u.wide;
  }
  bool wideBefore() const { return beforeA != kSot && beforeWide; }
  uint8_t before() const { return beforeA; }
  int number() const { return numberState; }
  // OP NU or OP IS NU from b on.
  bool numberAfter() const {
    size_t next;
    LineUnit u = unitAfter(text, at, next);
    if (u.cls == NU) return true;
    return u.cls == IS && next < text.size() && unitAfter(text, next, next).cls == NU;
  }
  bool dotted() const { return a.dottedCircle; }
  bool dottedNext() const { return b.dottedCircle; }
  bool aksaraBefore() const { return beforeAksara; }
  size_t regional() const { return regionalCount; }
  bool pictUnassigned() const { return a.pictUnassigned; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Simple lookups

char32_t detail::readMultiByte(std::string_view text, size_t& pos) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t start = pos;
  unsigned char lead = bytes[pos++];
  char32_t c;
  if (lead < 0x80) {
    c = lead;
  } else {
    int size = utf8SequenceLength(lead);
    if (size == 0) return U'?';
    c = lead & (0xFF >> (size + 1));
    for (int i = 1; i < size; ++i) {
      if (start + i >= text.size()) return U'?';
      unsigned char b = bytes[start + i];
      if ((b & 0xC0) != 0x80) return U'?';
      c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[size] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return U'?';
    pos = start + size;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return U'?';
  return c;
}

int bidiClass(char32_t c) { return static_cast<int>(classOf(c)); }

bool invisible(char32_t c) {
  return c == 0x034F || c == 0x180E || (c >= 0x200C && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

char32_t mirrored(char32_t c) {
  const auto& table = unicode_data::mirrors;
  auto it = std::lower_bound(table.begin(), table.end(), c,
                             [](const std::array<uint32_t, 2>& e, char32_t v) { return e[0] < v; });
  return it != table.end() && (*it)[0] == c ? static_cast<char32_t>((*it)[1]) : c;
}

bool needsBidi(std::span<const char32_t> text) {
  BidiCursor lookup = bidiCursor();
  for (char32_t c : text) {
    if (c < 0x0590) continue;
    auto cls = static_cast<BC>(lookup(c));
    if (cls == BC::R || cls == BC::AL || cls == BC::AN || cls == BC::RLE || cls == BC::RLO ||
        cls == BC::RLI || cls == BC::FSI) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Bidi

BidiParagraph resolveBidi(std::span<const char32_t> text, Direction direction) {
  BidiScratch& s = bidiScratch();
  const size_t n = text.size();
  BidiParagraph result;

  // Classes, and what the text holds beyond plain characters.
  s.original.resize(n);
  bool explicitCodes = false;  // embedding, override and isolate controls
  bool isolates = false;
  bool removed = false;  // classes that X9 removes
  BidiCursor lookup = bidiCursor();
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<BC>(lookup(text[i]));
    s.original[i] = c;
    explicitCodes |= c >= BC::LRE;
    isolates |= c >= BC::LRI;
    removed |= isRemovedByX9(c);
  }

  // BD9: each isolate initiator with its matching PDI.
  if (isolates) {
    s.match.assign(n, kNone);
    s.pending.clear();
    for (size_t i = 0; i < n; ++i) {
      BC c = s.original[i];
      if (isIsolateInitiator(c)) {
        s.pending.push_back(i);
      } else if (c == BC::PDI && !s.pending.empty()) {
        s.match[i] = s.pending.back();
        s.match[s.pending.back()] = i;
        s.pending.pop_back();
      }
    }
  }

  // P2 and P3.
  if (direction == Direction::LeftToRight) {
    result.level = 0;
  } else if (direction == Direction::RightToLeft) {
    result.level = 1;
  } else {
    result.level = firstStrongLevel(s, 0, n) == 1 ? 1 : 0;
  }
  if (n == 0) return result;
  std::vector<uint8_t>& levels = result.levels;
  levels.assign(n, result.level);
  const BC paragraphSide = (result.level & 1) ? BC::R : BC::L;

  if (!explicitCodes) {
    // X1 to X10 leave one level run at the paragraph level: one sequence of the kept characters.
    Sequence q;
    q.level = result.level;
    q.sos = q.eos = paragraphSide;
    if (!removed) {
      s.sequenceTypes.assign(s.original.begin(), s.original.end());
    } else {
      s.sequence.resize(n);
      s.sequenceTypes.resize(n);
      size_t kept = 0;
      for (size_t i = 0; i < n; ++i) {
        s.sequence[kept] = i;
        s.sequenceTypes[kept] = s.original[i];
        kept += !isRemovedByX9(s.original[i]);
      }
      s.sequence.resize(kept);
      s.sequenceTypes.resize(kept);
      q.index = s.sequence.data();
    }
    q.types = s.sequenceTypes.data();
    q.size = s.sequenceTypes.size();
    resolveSequence(s, text, q, levels);
  } else {
    // X1 to X8.
    s.types = s.original;
    explicitLevels(s, result.level, levels);

    // X9 and X10: level runs of the kept characters, chained into isolating run sequences.
    s.runs.clear();
    for (size_t i = 0; i < n; ++i) {
      if (isRemovedByX9(s.original[i])) continue;
      if (s.runs.empty() || s.runs.back().level != levels[i]) {
        s.runs.push_back({i, i + 1, levels[i], false});
      } else {
        s.runs.back().end = i + 1;
      }
    }
    auto runHolding = [&](size_t i) {
      auto it = std::upper_bound(s.runs.begin(), s.runs.end(), i,
                                 [](size_t v, const LevelRun& r) { return v < r.start; });
      return static_cast<size_t>(it - s.runs.begin()) - 1;
    };
    for (size_t r = 0; r < s.runs.size(); ++r) {
      if (s.runs[r].linked) continue;
      s.sequence.clear();
      s.sequenceTypes.clear();
      size_t last = r;
      for (size_t q = r;;) {
        const LevelRun& run = s.runs[q];
        for (size_t i = run.start; i < run.end; ++i) {
          if (isRemovedByX9(s.original[i])) continue;
          s.sequence.push_back(i);
          s.sequenceTypes.push_back(s.types[i]);
        }
        last = q;
        size_t end = run.end - 1;
        if (!isIsolateInitiator(s.original[end]) || s.match[end] == kNone) break;
        q = runHolding(s.match[end]);
        if (q <= last || s.runs[q].linked) break;
        s.runs[q].linked = true;
      }

      Sequence q;
      q.level = s.runs[r].level;
      q.types = s.sequenceTypes.data();
      q.size = s.sequenceTypes.size();
      q.index = s.sequence.data();
      uint8_t beforeLevel = r > 0 ? s.runs[r - 1].level : result.level;
      size_t lastChar = s.runs[last].end - 1;
      uint8_t afterLevel = (isIsolateInitiator(s.original[lastChar]) || last + 1 >= s.runs.size())
                               ? result.level
                               : s.runs[last + 1].level;
      q.sos = (std::max(q.level, beforeLevel) & 1) ? BC::R : BC::L;
      q.eos = (std::max(q.level, afterLevel) & 1) ? BC::R : BC::L;
      resolveSequence(s, text, q, levels);
    }
  }

  // Removed characters take the level before them (at the start, the first kept one's).
  if (removed) {
    size_t firstKept = 0;
    while (firstKept < n && isRemovedByX9(s.original[firstKept])) ++firstKept;
    uint8_t level = firstKept < n ? levels[firstKept] : result.level;
    for (size_t i = 0; i < n; ++i) {
      if (isRemovedByX9(s.original[i]))
        levels[i] = level;
      else
        level = levels[i];
    }
  }
  return result;
}

void lineLevels(std::span<const char32_t> text, const BidiParagraph& paragraph, size_t first,
                size_t end, std::vector<uint8_t>& out) {
  end = std::min({end, paragraph.levels.size(), text.size()});
  first = std::min(first, end);
  out.assign(paragraph.levels.begin() + first, paragraph.levels.begin() + end);
  // L1, backwards: trailing white space and controls take the paragraph level until something
  // else is met; a separator takes it and starts such a trailing stretch again. Between the
  // stretches only separators matter, which are few outside ASCII.
  static const Separators separators;
  bool trailing = true;
  BidiCursor lookup = bidiCursor();
  for (size_t i = end; i-- > first;) {
    char32_t cp = text[i];
    if (!trailing && !(cp < 0x80 ? isSeparator(static_cast<BC>(unicode_data::bidiAscii[cp]))
                                 : separators.holds(cp))) {
      continue;
    }
    auto c = static_cast<BC>(lookup(cp));
    if (isSeparator(c)) {
      out[i - first] = paragraph.level;
      trailing = true;
    } else if (c == BC::WS || isIsolateInitiator(c) || c == BC::PDI || isRemovedByX9(c)) {
      if (trailing) out[i - first] = paragraph.level;
    } else {
      trailing = false;
    }
  }
}

void visualRuns(std::span<const uint8_t> levels, size_t offset, std::vector<BidiRun>& out) {
  out.clear();
  const size_t n = levels.size();
  // Runs of equal level in logical order; L2 reverses sequences of them, never inside one. With
  // the runs instead of single code points the reversal costs the number of runs, not the text.
  uint8_t highest = 0, lowestOdd = 0xFF;
  for (size_t i = 0; i < n;) {
    const uint8_t level = levels[i];
    size_t j = i + 1;
    while (j < n && levels[j] == level) ++j;
    out.push_back({offset + i, offset + j, level});
    highest = std::max(highest, level);
    if (level & 1) lowestOdd = std::min(lowestOdd, level);
    i = j;
  }
  if (lowestOdd == 0xFF) return;  // nothing odd: nothing is reversed
  for (int level = highest; level >= lowestOdd; --level) {
    for (size_t i = 0; i < out.size();) {
      if (out[i].level < level) {
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < out.size() && out[j].level >= level) ++j;
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i),
                   out.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Grapheme clusters

namespace {

// The end of the cluster that starts at `pos` < text size, by the rules.
[[gnu::noinline]] size_t clusterEnd(std::string_view text, size_t pos) {
  const size_t n = text.size();
  GraphemeCursor lookup = graphemeCursor();
  size_t length;
  uint8_t p = graphemeAt(text, pos, length, lookup);
  size_t i = pos + length;
  // GB11: 1 after Extended_Pictographic Extend*, 2 after a ZWJ that follows.
  int emoji = (p & kPictographicBit) ? 1 : 0;
  // GB9c: 1 after a Consonant (Extend and Linker kept), 2 once a Linker followed.
  int conjunct = (p >> 5) == kIncbConsonant ? 1 : 0;
  // GB12 and GB13: regional indicators since the last other code point.
  size_t regional = (p & 0x0F) == kRegional ? 1 : 0;

  while (i < n) {
    uint8_t q = graphemeAt(text, i, length, lookup);
    const uint8_t a = p & 0x0F, b = q & 0x0F;
    bool join;
    if (a == kCR && b == kLF) {
      join = true;  // GB3
    } else if (a == kCR || a == kLF || a == kControl || b == kCR || b == kLF || b == kControl) {
      join = false;  // GB4, GB5
    } else if (a == kHangulL &&
               (b == kHangulL || b == kHangulV || b == kHangulLV || b == kHangulLVT)) {
      join = true;  // GB6
    } else if ((a == kHangulLV || a == kHangulV) && (b == kHangulV || b == kHangulT)) {
      join = true;  // GB7
    } else if ((a == kHangulLVT || a == kHangulT) && b == kHangulT) {
      join = true;  // GB8
    } else if (b == kExtend || b == kZWJ || b == kSpacingMark || a == kPrepend) {
      join = true;  // GB9, GB9a, GB9b
    } else if (conjunct == 2 && (q >> 5) == kIncbConsonant) {
      join = true;  // GB9c
    } else if (emoji == 2 && (q & kPictographicBit)) {
      join = true;  // GB11
    } else if (a == kRegional && b == kRegional) {
      join = regional % 2 == 1;  // GB12, GB13
    } else {
      join = false;  // GB999
    }
    if (!join) return i;

    switch (q >> 5) {
      case kIncbConsonant:
        conjunct = 1;
        break;
      case kIncbLinker:
        if (conjunct != 0) conjunct = 2;
        break;
      case kIncbExtend:
        break;
      default:
        conjunct = 0;
        break;
    }
    if (q & kPictographicBit)
      emoji = 1;
    else if (emoji == 1 && b == kExtend)
      emoji = 1;
    else if (emoji == 1 && b == kZWJ)
      emoji = 2;
    else
      emoji = 0;
    regional = b == kRegional ? regional + 1 : 0;
    p = q;
    i += length;
  }
  return n;
}

}  // namespace

size_t nextGrapheme(std::string_view text, size_t pos) {
  const size_t n = text.size();
  if (pos >= n) return n;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // ASCII other than CR before ASCII: nothing joins them.
  if (bytes[pos] < 0x80 && bytes[pos] != '\r' && (pos + 1 == n || bytes[pos + 1] < 0x80)) {
    return pos + 1;
  }
  return clusterEnd(text, pos);
}

size_t previousGrapheme(std::string_view text, size_t pos) {
  const size_t limit = std::min(pos, text.size());
  size_t boundary = 0;
  while (boundary < limit) {
    size_t next = nextGrapheme(text, boundary);
    if (next >= limit) break;
    boundary = next;
  }
  return boundary;
}

// ---------------------------------------------------------------------------------------------
// Line breaks

void lineBreaks(std::span<const char32_t> text, std::vector<LineBreak>& out) {
  const size_t n = text.size();
  out.assign(n + 1, LineBreak::Prohibited);
  out[n] = LineBreak::Mandatory;  // LB3
  if (n == 0) return;

  LineCursor lookup = lineCursor();
  LineUnit a = unitOf(text[0], lookup(text[0]));
  uint8_t before = kSot;  // class of the unit before `a`
  bool beforeWide = false;
  bool beforeAksara = false;
  // The last unit that is not SP, at or before `a`: for the rules of the form X SP* ...
  uint8_t lastNonSpace = a.cls == SP ? uint8_t{kSot} : a.cls;
  bool quoteOpens = a.cls == QU_Pi;  // LB15a: that unit is a Pi quotation after kPiContext
  // LB25: 1 after NU (SY | IS)*, 2 after NU (SY | IS)* (CL | CP).
  int number = a.cls == NU ? 1 : 0;
  size_t regional = a.cls == RI ? 1 : 0;  // LB30a: regional indicators ending at `a`

  for (size_t j = 1; j < n; ++j) {
    const uint8_t value = lookup(text[j]);
    const uint8_t raw = value & 0x3F;
    if ((raw == CM || raw == ZWJ) && !in(a.cls, kNoMarksAfter)) {
      a.endsWithZwj = raw == ZWJ;  // LB9: the mark joins `a`; no break before it
      continue;
    }
    const LineUnit b = unitOf(text[j], value);
    const uint8_t A = a.cls, B = b.cls;

    // Spaces after a unit that the X SP* rules look for need the rules, as do ZWJ endings (LB8a).
    const bool plainSpace = A != SP || !in(lastNonSpace, set({ZW, OP, QU_Pi, CL, CP, B2}));
    uint8_t decision = a.endsWithZwj ? static_cast<uint8_t>(LineBreak::Prohibited)
                       : plainSpace  ? kPairs[A][B]
                                     : kAskRules;
    if (decision == kAskRules) {
      LineContext context{text,         j,          a,       b,
                          lastNonSpace, quoteOpens, before,  beforeWide,
                          beforeAksara, number,     regional};
      decision = static_cast<uint8_t>(decideBreak(A, B, context));
    }
    out[j] = static_cast<LineBreak>(decision);

    // `b` becomes the unit before the next one.
    if (B != SP) {
      quoteOpens = B == QU_Pi && in(A, kPiContext);
      lastNonSpace = B;
    }
    if (B == NU || (number == 1 && (B == SY || B == IS))) {
      number = 1;
    } else {
      number = number == 1 && (B == CL || B == CP) ? 2 : 0;
    }
    regional = B == RI ? regional + 1 : 0;
    before = A;
    beforeWide = a.wide;
    beforeAksara = isAksara(a);
    a = b;
  }
}

}  // namespace tarn::ui
