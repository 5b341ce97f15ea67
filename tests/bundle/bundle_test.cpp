// The bundle's resource descriptor, Info.plist and PkgInfo, decoded here and held against
// what the built module tells the headless host: registration, GlobalSetup and About.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "headless_host.h"
#include "resource_reader.h"

namespace fs = std::filesystem;

namespace {

rsrc::Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The empty braces make a default istreambuf_iterator, which marks end of stream, so the whole
  // file is copied byte for byte. An empty file gives empty bytes; only a failed open throws.
  return rsrc::Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const fs::path& path) {
  const rsrc::Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The string value of `key` in an XML property list; empty when absent.
std::string PlistString(const std::string& plist, const std::string& key) {
  std::smatch match;
  // `key` goes into the pattern unescaped, so it must hold no regex metacharacters. Whitespace,
  // line breaks included, may separate the two elements, and XML entities in the value are not
  // decoded.
  const std::regex pattern("<key>" + key + "</key>\\s*<string>([^<]*)</string>");
  return std::regex_search(plist, match, pattern) ? match[1].str() : std::string();
}

// A packed version as About and Info.plist write it: version.sub-version.patch.
std::string VersionText(uint32_t packed) {
  // Undoes the shifts of PF_Version and drops its low 11 bits, stage and build. For example,
  // 595968 is (1 << 19) + (2 << 15) + (3 << 11) and gives "1.2.3".
  return std::to_string((packed >> 19) & 0x7) + "." + std::to_string((packed >> 15) & 0xF) + "." +
         std::to_string((packed >> 11) & 0xF);
}

// Registers the module and loads its bundle's property list afresh for each test. Registration has
// to come first because the bundle's paths are built from the display name it reports. A fatal
// failure in SetUp keeps the test body from running, so the tests can index resources_[0] without
// checking again.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Register(), PF_Err_NONE);
    ASSERT_TRUE(host_.registration().called);
    // The bundle and its resource file are named after what the module registers as.
    const std::string name = host_.registration().display_name;
    contents_ = fs::path(TIDEWARP_BUNDLE_PARENT) / (name + ".plugin") / "Contents";
    resources_ = rsrc::ReadResourceFile(ReadFile(contents_ / "Resources" / (name + ".rsrc")));
    ASSERT_EQ(resources_.size(), 1u);
    list_ = rsrc::ReadPropertyList(resources_[0].data);
    for (const rsrc::Property& p : list_.properties) {
      // A map would silently keep the first of two equal keys, so the result of emplace is
      // asserted to expose a duplicate.
      ASSERT_TRUE(properties_.emplace(rsrc::FourCCText(p.key), p.data).second)
          << "property " << rsrc::FourCCText(p.key) << " appears twice";
    }
  }

  // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A missing key
  // therefore records a failure and the caller goes on with empty bytes.
  rsrc::Bytes Property(const std::string& key) const {
    const auto it = properties_.find(key);
    EXPECT_NE(it, properties_.end()) << "no property " << key;
    return it == properties_.end() ? rsrc::Bytes() : it->second;
  }

  headless::Host host_{TIDEWARP_PLUGIN_PATH};
  fs::path contents_;
  std::vector<rsrc::Resource> resources_;
  rsrc::PropertyList list_;
  // Property data by four-character key; iteration runs in sorted key order, which the key list
  // test relies on.
  std::map<std::string, rsrc::Bytes> properties_;
};

TEST_F(BundleTest, ResourceFileHoldsOnePropertyList) {
  const rsrc::Resource& res = resources_[0];
  EXPECT_EQ(rsrc::FourCCText(res.type), "PiPL");
  EXPECT_EQ(res.id, 16000);
  EXPECT_FALSE(res.has_name);
  EXPECT_EQ(res.attributes, 0);

  EXPECT_EQ(list_.version, 0u);
  for (const rsrc::Property& p : list_.properties) {
    EXPECT_EQ(rsrc::FourCCText(p.vendor), "8BIM") << rsrc::FourCCText(p.key);
    EXPECT_EQ(p.id, 0u) << rsrc::FourCCText(p.key);
  }
  std::vector<std::string> keys;
  for (const auto& entry : properties_) keys.push_back(entry.first);
  // The match is exact, so adding or removing a property means editing this list. It must stay in
  // character-code order, where digits come before capitals and capitals before small letters:
  // "eGL2" precedes "eGLO", and "eVER" precedes "kind".
  EXPECT_EQ(keys, (std::vector<std::string>{"aeFL", "catg", "eGL2", "eGLO", "eINF", "eMNA", "ePVR",
                                            "eSVR", "eURL", "eVER", "kind", "mi64", "name"}));

  const rsrc::VersionPair pipl = rsrc::U16Pair(Property("ePVR"));
  EXPECT_EQ(pipl.major, 2);
  EXPECT_EQ(pipl.minor, 0);
  EXPECT_EQ(rsrc::U16(Property("eINF")), 0);
}

TEST_F(BundleTest, DeclaresWhatTheModuleRegisters) {
  const headless::Registration& reg = host_.registration();
  EXPECT_EQ(rsrc::PascalString(Property("name")), reg.display_name);
  EXPECT_EQ(rsrc::PascalString(Property("eMNA")), reg.match_name);
  EXPECT_EQ(rsrc::PascalString(Property("catg")), reg.category);
  EXPECT_EQ(rsrc::PascalString(Property("mi64")), reg.entry_point);
  // The registered value is a signed 32-bit integer; the cast compares it as the same bits that
  // U32 returns.
  EXPECT_EQ(rsrc::U32(Property("kind")), uint32_t(reg.kind));
  const rsrc::VersionPair api = rsrc::U16Pair(Property("eSVR"));
  EXPECT_EQ(api.major, reg.api_major);
  EXPECT_EQ(api.minor, reg.api_minor);
  EXPECT_EQ(rsrc::U32(Property("aeFL")), uint32_t(reg.reserved_info));
  EXPECT_EQ(rsrc::PascalString(Property("eURL")), reg.support_url);
}

TEST_F(BundleTest, DeclaresGlobalSetupsVersionAndFlags) {
  // Starts zeroed, so a field GlobalSetup leaves alone is compared as 0.
  PF_OutData out{};
  ASSERT_EQ(host_.GlobalSetup(&out), PF_Err_NONE);
  EXPECT_EQ(rsrc::U32(Property("eVER")), uint32_t(out.my_version));
  EXPECT_EQ(rsrc::U32(Property("eGLO")), uint32_t(out.out_flags));
  EXPECT_EQ(rsrc::U32(Property("eGL2")), uint32_t(out.out_flags2));
}

TEST_F(BundleTest, AboutsFirstLineIsNameVersionAndCategory) {
  PF_OutData out{};
  ASSERT_EQ(host_.About(&out), PF_Err_NONE);
  const std::string message = out.return_msg;
  const std::string first_line = message.substr(0, message.find('\r'));
  // Without a carriage return, find gives npos and substr returns the whole message. Equal sizes
  // therefore mean there was no line break, which also covers an empty message.
  ASSERT_NE(first_line.size(), message.size()) << "About wrote one line: " << message;
  EXPECT_EQ(first_line, rsrc::PascalString(Property("name")) + " v" +
                            VersionText(rsrc::U32(Property("eVER"))) + " - " +
                            rsrc::PascalString(Property("catg")));
}

TEST_F(BundleTest, InfoPlistAndPkgInfoDescribeTheModule) {
  PF_OutData out{};
  ASSERT_EQ(host_.GlobalSetup(&out), PF_Err_NONE);
  const std::string version = VersionText(uint32_t(out.my_version));
  const std::string kind = rsrc::FourCCText(uint32_t(host_.registration().kind));

  // The whole file is compared, so PkgInfo must hold exactly these characters; even a trailing
  // newline fails.
  EXPECT_EQ(ReadText(contents_ / "PkgInfo"), kind + "FXTC");
  const std::string plist = ReadText(contents_ / "Info.plist");
  EXPECT_EQ(PlistString(plist, "CFBundlePackageType"), kind);
  EXPECT_EQ(PlistString(plist, "CFBundleSignature"), "FXTC");
  EXPECT_EQ(PlistString(plist, "CFBundleName"), host_.registration().display_name);
  EXPECT_EQ(PlistString(plist, "CFBundleShortVersionString"), version);
  EXPECT_EQ(PlistString(plist, "LSMinimumSystemVersion"), "10.15");
  // Only has to be present and non-empty, since PlistString returns an empty string for a missing
  // key.
  EXPECT_NE(PlistString(plist, "CFBundleIdentifier"), "");
  // stem() drops the directories and the last extension, leaving the bare file name of the module
  // under test.
  EXPECT_EQ(PlistString(plist, "CFBundleExecutable"),
            fs::path(TIDEWARP_PLUGIN_PATH).stem().string());
}

}  // namespace
