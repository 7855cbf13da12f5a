// The shader registry: part joining after the shared prefix, replacements and their count. The
// registry is process-wide, so each test states what it relies on instead of assuming a fresh one.
#include <gtest/gtest.h>

#include <algorithm>

#include "tarn/shaders.h"

namespace {

using tarn::replaceShader;
using tarn::shaderFile;
using tarn::shaderParts;
using tarn::shaderRevision;
using tarn::shaderSource;
using tarn::shadersUsing;

using Names = std::vector<std::string_view>;

TEST(ShaderRegistry, PrefixedProgramsJoinThePrefixFirstWithOneLineFeed) {
  std::string skin(shaderFile("model-skin.wgsl"));
  std::string model(shaderFile("model.wgsl"));
  // A name the registry does not know reads as empty text, and the check of model-skin.wgsl
  // against itself below would pass on two empty strings.
  ASSERT_FALSE(skin.empty());
  ASSERT_FALSE(model.empty());
  EXPECT_EQ(shaderSource("model.wgsl"), skin + "\n" + model);
  EXPECT_EQ(shaderSource("model-shadow.wgsl"),
            skin + "\n" + std::string(shaderFile("model-shadow.wgsl")));
  // The shared file is its own whole program: it is not put in front of itself.
  EXPECT_EQ(shaderSource("model-skin.wgsl"), skin);
  EXPECT_EQ(shaderParts("model.wgsl"), (Names{"model-skin.wgsl", "model.wgsl"}));
  EXPECT_EQ(shaderParts("model-skin.wgsl"), (Names{"model-skin.wgsl"}));
  // The shared file comes first here, although it stands after both programs in the table.
  EXPECT_EQ(shadersUsing("model-skin.wgsl"),
            (Names{"model-skin.wgsl", "model.wgsl", "model-shadow.wgsl"}));
  EXPECT_EQ(shadersUsing("model.wgsl"), (Names{"model.wgsl"}));
}

TEST(ShaderRegistry, EmbeddedFilesAreListedInTableOrder) {
  Names files = tarn::shaderFiles();
  auto at = [&](std::string_view name) { return std::find(files.begin(), files.end(), name); };
  ASSERT_NE(at("model.wgsl"), files.end());
  // Table order is not byte order: '-' sorts before '.', so a sorted list would put model.wgsl
  // last of these three.
  EXPECT_LT(at("model.wgsl"), at("model-shadow.wgsl"));
  EXPECT_LT(at("model-shadow.wgsl"), at("model-skin.wgsl"));
  for (std::string_view name : files) EXPECT_FALSE(shaderFile(name).empty()) << name;
}

TEST(ShaderRegistry, ReplacingTheSharedFileChangesEveryProgramThatIncludesIt) {
  uint64_t before = shaderRevision();
  ASSERT_TRUE(replaceShader("model-skin.wgsl", "// skin A"));
  EXPECT_EQ(shaderRevision(), before + 1);
  for (std::string_view program : {"model.wgsl", "model-shadow.wgsl", "model-skin.wgsl"}) {
    // Searching backwards from position 0 can match only at the very start, so 0 means the program
    // begins with the new text.
    EXPECT_EQ(shaderSource(program).rfind("// skin A", 0), 0u) << program;
  }
  // The text stays in place after the test, so later tests in this process find it until another
  // replacement.
  ASSERT_TRUE(replaceShader("model-skin.wgsl", "// skin B"));
  EXPECT_EQ(shaderFile("model-skin.wgsl"), "// skin B");
  EXPECT_EQ(shaderRevision(), before + 2);
}

TEST(ShaderRegistry, NamesOutsideTheTableChangeNothing) {
  uint64_t before = shaderRevision();
  // Names must match exactly: case, a missing extension, a trailing space or a path in front each
  // make a name unknown.
  for (std::string_view name : {"Model.wgsl", "MODEL-SKIN.WGSL", "model", "nope.wgsl", "",
                                "model.wgsl ", "../tarn/shaders/model.wgsl"}) {
    EXPECT_FALSE(replaceShader(name, "x")) << name;
    EXPECT_TRUE(shaderFile(name).empty()) << name;
    EXPECT_TRUE(shaderParts(name).empty()) << name;
    EXPECT_TRUE(shadersUsing(name).empty()) << name;
    // An unknown name gives no text at all, not even the joining line feed.
    EXPECT_TRUE(shaderSource(name).empty()) << name;
  }
  // Seven refused replacements leave the count alone; only accepted ones raise it.
  EXPECT_EQ(shaderRevision(), before);
}

}  // namespace
