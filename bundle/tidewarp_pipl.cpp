// Lays out the effect's bundle from its identity table:
//   <out-dir>/<display name>.plugin/Contents/
//     Resources/<display name>.rsrc   the resource descriptor, in the data fork
//     Info.plist, PkgInfo
//     MacOS/<executable>              only when --binary names the built module
// and then writes the stamp file, which holds the bundle's path. A bundle of another name
// that the previous run wrote is removed.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "effect_identity.h"
#include "pipl.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: tidewarp_pipl --out-dir DIR --executable NAME --identifier ID --signature CODE\n"
    "                     --minimum-system VERSION --stamp FILE [--binary MODULE]\n";

struct Options {
  fs::path out_dir;
  std::string executable;
  std::string identifier;
  std::string signature;
  std::string minimum_system;
  fs::path stamp;
  fs::path binary;  // empty: no binary in the bundle
};

// Reads strict "--flag value" pairs. The value is taken as it stands, even if it begins with
// dashes, and a repeated flag keeps its last value. Every problem is thrown as
// std::invalid_argument.
Options ParseOptions(int argc, char** argv) {
  std::map<std::string, std::string> values;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    // The second test catches a last flag that has no value after it.
    if (flag.rfind("--", 0) != 0 || i + 1 >= argc) throw std::invalid_argument(kUsage);
    values[flag.substr(2)] = argv[i + 1];
  }
  // Removes each option it hands out, so whatever is left in the map afterwards is a flag nobody
  // asked for. An absent optional one comes back as an empty string.
  auto take = [&](const char* name, bool required) {
    const auto it = values.find(name);
    if (it == values.end()) {
      if (required) throw std::invalid_argument(std::string("missing --") + name + "\n" + kUsage);
      return std::string();
    }
    std::string value = it->second;
    values.erase(it);
    return value;
  };
  Options options;
  options.out_dir = take("out-dir", true);
  options.executable = take("executable", true);
  options.identifier = take("identifier", true);
  options.signature = take("signature", true);
  options.minimum_system = take("minimum-system", true);
  options.stamp = take("stamp", true);
  options.binary = take("binary", false);
  if (!values.empty()) throw std::invalid_argument("unknown --" + values.begin()->first);
  if (options.signature.size() != 4) throw std::invalid_argument("--signature takes 4 characters");
  return options;
}

// A 32-bit code as its four characters, the most significant byte first.
std::string FourCCText(uint32_t code) {
  std::string text;
  // For example, 0x41424344 gives "ABCD". Where char is signed, bytes from 0x80 up turn negative
  // and fail the lower bound; where it is unsigned, they fail the upper one.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((code >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) throw std::invalid_argument("kind is not four printable characters");
    text += c;
  }
  return text;
}

std::string VersionText(const EffectIdentity& id) {
  return std::to_string(id.version_major) + "." + std::to_string(id.version_minor) + "." +
         std::to_string(id.version_bug);
}

// Enough for text between tags, the one place it is used; quotes would need escaping only inside
// attributes. Working character by character keeps the ampersands it adds from being escaped
// again.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// CFBundleExecutable must name the file that WriteBundle copies into MacOS, so both take it from
// options.executable. The package type and signature likewise match the contents of PkgInfo.
std::string InfoPlist(const EffectIdentity& id, const Options& options) {
  const std::string version = VersionText(id);
  const std::pair<const char*, std::string> entries[] = {
      {"CFBundleDevelopmentRegion", "en"},
      {"CFBundleExecutable", options.executable},
      {"CFBundleIdentifier", options.identifier},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleName", id.display_name},
      {"CFBundlePackageType", FourCCText(uint32_t(id.kind))},
      {"CFBundleShortVersionString", version},
      {"CFBundleSignature", options.signature},
      {"CFBundleVersion", version},
      {"LSMinimumSystemVersion", options.minimum_system},
  };
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n";
  for (const auto& [key, value] : entries) {
    plist +=
        "\t<key>" + std::string(key) + "</key>\n\t<string>" + XmlEscaped(value) + "</string>\n";
  }
  plist += "</dict>\n</plist>\n";
  return plist;
}

void WriteFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), std::streamsize(contents.size()));
  // Closing flushes the buffer, so the single test below covers a failed open, write or flush.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteFile(const fs::path& path, const pipl::Bytes& contents) {
  // The string serves as a byte container here; built from a range, it keeps zero bytes.
  WriteFile(path, std::string(contents.begin(), contents.end()));
}

// The bundle that the previous run wrote, as its stamp names it; empty when none.
fs::path PreviousBundle(const fs::path& stamp) {
  // A missing stamp, as on a first run, leaves the line empty, which the caller takes as no
  // previous bundle.
  std::ifstream in(stamp);
  std::string line;
  std::getline(in, line);
  return line;
}

void WriteBundle(const EffectIdentity& id, const Options& options) {
  const std::string name = id.display_name;
  const fs::path bundle = options.out_dir / (name + ".plugin");
  const fs::path contents = bundle / "Contents";

  // A renamed effect would otherwise leave its old bundle next to the new one.
  const fs::path previous = PreviousBundle(options.stamp);
  // remove_all is recursive, so the path read from the stamp has to be a .plugin directly inside
  // the current output directory and not the bundle about to be written. Paths are compared as
  // written, without resolving them. This must come before the stamp is overwritten below.
  if (!previous.empty() && previous != bundle && previous.parent_path() == options.out_dir &&
      previous.extension() == ".plugin") {
    fs::remove_all(previous);
  }

  // PropertyList throws when a text exceeds 255 bytes, which happens here before any file of the
  // new bundle is written.
  const pipl::Bytes rsrc =
      pipl::ResourceFile(pipl::FourCC("PiPL"), pipl::kResourceId, pipl::PropertyList(id));
  WriteFile(contents / "Resources" / (name + ".rsrc"), rsrc);
  WriteFile(contents / "Info.plist", InfoPlist(id, options));
  WriteFile(contents / "PkgInfo", FourCCText(uint32_t(id.kind)) + options.signature);
  if (!options.binary.empty()) {
    // copy_file does not create directories, and without overwrite_existing a second run would
    // fail on the binary already there.
    fs::create_directories(contents / "MacOS");
    fs::copy_file(options.binary, contents / "MacOS" / options.executable,
                  fs::copy_options::overwrite_existing);
  }
  // Written last: if any step above throws, the stamp is not updated, so a fresh stamp means the
  // bundle was completed.
  WriteFile(options.stamp, bundle.string() + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The options are parsed before WriteBundle starts, so a bad command line changes nothing on
    // disk. Failures arrive here as exceptions and become exit status 1.
    WriteBundle(kEffectIdentity, ParseOptions(argc, argv));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tidewarp_pipl: %s\n", e.what());
    return 1;
  }
}
