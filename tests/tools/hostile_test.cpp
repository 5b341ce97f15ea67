// The tool under hostile files, options, full disks and signals: every case is refused with
// its cause and exit code, within a bound of time and memory, and leaves nothing behind but
// what was there.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "tool_test.h"

extern char** environ;

namespace tool_test {
namespace {

constexpr int kUsage = 2, kFile = 3;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the tool in `cwd` behind `wrapper` (such as "prlimit --as=..."), always under a
// time bound so that a hang fails the test instead of stalling it.
RunResult RunWrapped(const fs::path& cwd, const std::string& wrapper,
                     const std::vector<std::string>& args) {
  std::string command = "cd " + ShellQuoted(cwd.string()) + " && timeout -s KILL 120 " + wrapper +
                        " " + ShellQuoted(TIDEWARP_TOOL_PATH);
  for (const auto& arg : args) command += " " + ShellQuoted(arg);
  return RunShell(command + " 2>&1");
}

// Every entry of a folder, hidden ones and folders included, sorted.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

// A little-endian, uncompressed, 8-bit grey TIFF in one strip, made by hand so that its
// header may claim what it likes: `data` bytes of pixels follow, however many it claims.
std::string HandMadeTiff(uint32_t width, uint32_t height, size_t data) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  std::vector<Entry> entries = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                {259, 3, 1},     {262, 3, 1},      {273, 4, 0},
                                {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
  const uint32_t data_offset = 8 + 2 + static_cast<uint32_t>(entries.size()) * 12 + 4;
  entries[5].value = data_offset;
  std::string s = "II";
  Put16(s, 42);
  Put32(s, 8);
  Put16(s, static_cast<uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    Put16(s, e.tag);
    Put16(s, e.type);
    Put32(s, 1);
    if (e.type == 3) {
      Put16(s, static_cast<uint16_t>(e.value));
      Put16(s, 0);
    } else {
      Put32(s, e.value);
    }
  }
  Put32(s, 0);
  for (size_t i = 0; i < data; ++i) s += static_cast<char>(i * 37);
  return s;
}

// A file of `format` (by extension) written by OpenImageIO, then renamed to `name`.
void WriteAs(const fs::path& dir, const std::string& format, const std::string& name) {
  const std::string made = (dir / ("made." + format)).string();
  WritePicture(made, Varied<uint8_t>(16, 12, 3, 255));
  fs::rename(made, dir / name);
}

// `name` cut to `percent` of the complete file of its format.
void WriteCut(const fs::path& dir, const std::string& name, int percent) {
  const std::string path = (dir / name).string();
  WritePicture(path, Varied<uint8_t>(64, 64, 3, 255));
  const std::string bytes = ReadBytes(path);
  WriteBytes(path, bytes.substr(0, bytes.size() * percent / 100));
}

// An OpenEXR file whose first header attribute claims 1.75 GiB, and a PNG with a text chunk
// after IHDR claiming 1.58 GiB: readers that allocate what the file claims take that much.
void WriteClaimingExr(const fs::path& dir) {
  const std::string path = (dir / "in.exr").string();
  WritePicture(path, Varied<float>(4, 3, 4, 1.0));
  std::string bytes = ReadBytes(path);
  const size_t name_end = bytes.find('\0', 8), type_end = bytes.find('\0', name_end + 1);
  const uint32_t claim = 0x70000000;
  for (int i = 0; i < 4; ++i) bytes[type_end + 1 + i] = static_cast<char>(claim >> (8 * i));
  WriteBytes(path, bytes);
}
void WriteClaimingPng(const fs::path& dir) {
  const std::string path = (dir / "in.png").string();
  WritePicture(path, Varied<uint8_t>(4, 3, 3, 255));
  std::string bytes = ReadBytes(path);
  const std::string chunk = std::string("\x65\x00\x00\x00tEXtComment", 15) + '\0' + "x";
  bytes.insert(33, chunk);  // after the signature and IHDR
  WriteBytes(path, bytes);
}
// The same chunk after the image data, before IEND (the last 12 bytes): libpng meets it
// only once the pixels are read.
void WriteClaimingPngAfterTheImage(const fs::path& dir) {
  const std::string path = (dir / "in.png").string();
  WritePicture(path, Varied<uint8_t>(4, 3, 3, 255));
  std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");
  ASSERT_NE(bytes.find("IDAT"), std::string::npos);
  const std::string chunk = std::string("\x65\x00\x00\x00tEXtComment", 15) + '\0' + "x";
  bytes.insert(bytes.size() - 12, chunk);
  WriteBytes(path, bytes);
}

// A 10-bit DPX file of 16 x 12 pixels written by OpenImageIO, with the header field at
// `at` set to `value`, in the file's byte order: the reader sizes its reads by these.
void WriteDpxWith(const fs::path& dir, size_t at, uint32_t value, int bytes = 4) {
  const std::string path = (dir / "in.dpx").string();
  OIIO::ImageSpec spec(16, 12, 3, OIIO::TypeDesc::UINT16);
  spec.attribute("oiio:BitsPerSample", 10);
  auto out = OIIO::ImageOutput::create(path);
  const std::vector<uint16_t> values(16 * 12 * 3, 512);
  ASSERT_TRUE(out && out->open(path, spec) &&
              out->write_image(OIIO::TypeDesc::UINT16, values.data()) && out->close());
  std::string b = ReadBytes(path);
  const bool big_endian = b.substr(0, 4) == "SDPX";  // else "XPDS"
  for (int i = 0; i < bytes; ++i) {
    b[at + i] = static_cast<char>(value >> (8 * (big_endian ? bytes - 1 - i : i)));
  }
  WriteBytes(path, b);
}

// A 10-bit RGB DPX file of `width` x `height` written by OpenImageIO in either byte order
// (filled three samples to a 32-bit word, so 4 bytes a pixel, from byte 8192), cut by
// `cut` bytes.
void WriteDpx10(const fs::path& dir, int width, int height, bool big_endian, size_t cut) {
  const std::string path = (dir / "in.dpx").string();
  OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT16);
  spec.attribute("oiio:BitsPerSample", 10);
  spec.attribute("oiio:Endian", big_endian ? "big" : "little");
  auto out = OIIO::ImageOutput::create(path);
  const auto values = Varied<uint16_t>(width, height, 3, 65535);
  ASSERT_TRUE(out && out->open(path, spec) &&
              out->write_image(OIIO::TypeDesc::UINT16, values.data.data()) && out->close());
  const std::string b = ReadBytes(path);
  ASSERT_EQ(b.substr(0, 4), big_endian ? "SDPX" : "XPDS");
  ASSERT_EQ(b.size(), 8192u + 4u * width * height);
  WriteBytes(path, b.substr(0, b.size() - cut));
}

// HandMadeCineon's 16 x 12 file (three 10-bit channels filled into 32-bit words, 768 bytes
// of pixels from byte 2048) with big-endian header words and bytes set: {offset, value,
// bytes of the field}.
struct CineonField {
  size_t at;
  uint32_t value;
  int bytes;
};
std::function<void(const fs::path&)> CineonWith(std::vector<CineonField> fields, size_t cut = 0) {
  return [=](const fs::path& dir) {
    std::string b = HandMadeCineon();
    for (const CineonField& f : fields) {
      for (int i = 0; i < f.bytes; ++i) {
        b[f.at + i] = static_cast<char>(f.value >> (8 * (f.bytes - 1 - i)));
      }
    }
    WriteBytes((dir / "in.cin").string(), b.substr(0, b.size() - cut));
  };
}
// The channels' fields: 196 + 28 * channel, the bit depth at 2 and the width at 4.
constexpr size_t kCineonChannel = 196, kCineonBits = 2, kCineonWidth = 4;

// Many small images in one file, of `width` x `height` each: TIFF pages or OpenEXR parts.
void WriteManyImages(const std::string& path, int count, int width, int height) {
  std::vector<OIIO::ImageSpec> specs(static_cast<size_t>(count),
                                     OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::UINT8));
  for (int i = 0; i < count; ++i)
    specs[static_cast<size_t>(i)].attribute("name", "p" + std::to_string(i));
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, count, specs.data())) << OIIO::geterror();
  uint32_t state = 99;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> values(static_cast<size_t>(width) * height * 3);
    for (uint8_t& v : values) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<uint8_t>(state >> 24);
    }
    ASSERT_TRUE(i == 0 ||
                out->open(path, specs[static_cast<size_t>(i)], OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, values.data())) << out->geterror();
  }
  ASSERT_TRUE(out->close()) << out->geterror();
}

// A two-part OpenEXR file of float RGBA parts of `width` x `height`, in values that
// compress poorly, written by OpenImageIO.
void WriteTwoPartExr(const std::string& path, int width, int height) {
  std::vector<OIIO::ImageSpec> specs(2, OIIO::ImageSpec(width, height, 4, OIIO::TypeDesc::FLOAT));
  specs[0].attribute("name", "one");
  specs[1].attribute("name", "two");
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, 2, specs.data())) << OIIO::geterror();
  uint32_t state = 12345;
  for (int part = 0; part < 2; ++part) {
    std::vector<float> values(static_cast<size_t>(width) * height * 4);
    for (float& v : values) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<float>(state >> 8) / 16777216.0f;
    }
    ASSERT_TRUE(part == 0 || out->open(path, specs[1], OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data())) << out->geterror();
  }
  ASSERT_TRUE(out->close()) << out->geterror();
}

struct HostileCase {
  std::string name;
  std::function<void(const fs::path& dir)> make;  // the hostile input, in the test's folder
  std::vector<std::string> args;                  // after "render"
  std::string message;                            // a part of what the tool prints
  int exit_code;
  // Run under `prlimit --as` (4 GiB) where the sanitizers allow it: the case must not
  // need the memory it once took.
  bool bounded_memory = false;
};

std::vector<HostileCase> HostileCases() {
  auto none = [](const fs::path&) {};
  auto tiff = [](uint32_t w, uint32_t h, size_t data, std::string name) {
    return
        [=](const fs::path& dir) { WriteBytes((dir / name).string(), HandMadeTiff(w, h, data)); };
  };
  // Frames 1 to 5 of in_%04d.png with `name` made a folder, or a pipe.
  auto frames_around = [](std::string name, bool pipe) {
    return [=](const fs::path& d) {
      for (int n = 1; n <= 5; ++n) {
        const std::string frame = "in_000" + std::to_string(n) + ".png";
        if (frame != name) WritePicture((d / frame).string(), Varied<uint8_t>(8, 6, 3, 255));
      }
      if (pipe) {
        ASSERT_EQ(::mkfifo((d / name).c_str(), 0600), 0);
      } else {
        fs::create_directory(d / name);
      }
    };
  };
  const std::vector<std::string> out = {"-o", "out.png"};
  auto args = [&](std::vector<std::string> a) {
    a.insert(a.end(), out.begin(), out.end());
    return a;
  };
  return {
      // Truncated files: every reader's complaint is an error, not a black picture.
      {"tiff_cut_to_5_percent", [](const fs::path& d) { WriteCut(d, "in.tif", 5); },
       args({"in.tif"}), "cannot read input in.tif: its data is incomplete or damaged", kFile},
      {"jpeg_cut_in_half", [](const fs::path& d) { WriteCut(d, "in.jpg", 50); }, args({"in.jpg"}),
       "cannot read input in.jpg: its data is incomplete or damaged", kFile},
      {"png_cut_in_half", [](const fs::path& d) { WriteCut(d, "in.png", 50); }, args({"in.png"}),
       "cannot read input in.png", kFile},
      {"exr_cut_in_half", [](const fs::path& d) { WriteCut(d, "in.exr", 50); }, args({"in.exr"}),
       "cannot read input in.exr", kFile},
      // Headers that claim more than the budget: refused before any pixel is allocated.
      // 40000 x 40000 grey 8-bit to an 8-bit PNG: 11 bytes a pixel (1 as read, an 8-bit
      // host input and output image of 4 each, an 8-bit buffer and its encoded copy of 1
      // each), 1.76e10 bytes, 16.4 GiB.
      {"tiff_claiming_40000_squared", tiff(40000, 40000, 64, "in.tif"),
       args({"in.tif", "--max-memory", "1G"}),
       "a render of its 40000 x 40000 pixels, 1 channels, needs about 16.4 GiB, above the "
       "memory limit of 1.0 GiB",
       kFile, true},
      {"tiff_claiming_50000_squared", tiff(50000, 50000, 64, "in.tif"), args({"in.tif"}),
       "its 50000 x 50000 pixels are more than 2^31 - 1", kFile, true},
      {"tiff_claiming_46341_squared", tiff(46341, 46341, 64, "in.tif"), args({"in.tif"}),
       "its 46341 x 46341 pixels are more than 2^31 - 1", kFile, true},
      {"exr_attribute_claiming_1792_mib", WriteClaimingExr, args({"in.exr"}),
       "' claims 1879048192 bytes, more than the file holds", kFile, true},
      {"png_chunk_claiming_1616_mib", WriteClaimingPng, args({"in.png"}),
       "cannot read input in.png: its PNG chunk 'tEXt' claims 1694498816 bytes, more than the "
       "file holds",
       kFile, true},
      {"png_chunk_after_the_image_claiming_1616_mib", WriteClaimingPngAfterTheImage,
       args({"in.png"}),
       "cannot read input in.png: its PNG chunk 'tEXt' claims 1694498816 bytes, more than the "
       "file holds",
       kFile, true},
      {"png_header_wider_than_the_reader_takes",
       [](const fs::path& d) {
         const std::string path = (d / "in.png").string();
         WritePicture(path, Varied<uint8_t>(4, 3, 3, 255));
         std::string bytes = ReadBytes(path);
         bytes.replace(16, 4, std::string("\x00\x0f\x42\x41", 4));  // 1000001 wide
         WriteBytes(path, bytes);
       },
       args({"in.png"}),
       "cannot read input in.png: its PNG header declares 1000001 x 3 pixels; the PNG reader "
       "takes at most 1000000 a side",
       kFile},
      {"volume_by_the_null_reader", none, args({"x.null?RES=64x64x4"}),
       "cannot read input x.null?RES=64x64x4: its extension is not one of the formats the tool "
       "reads, PNG (.png), JPEG (.jpg, .jpeg), TIFF (.tif, .tiff), OpenEXR (.exr), DPX (.dpx) or "
       "Cineon (.cin)",
       kFile},
      // Content and extension must agree, and the content must be an allowed format.
      {"tiff_named_jpg", [](const fs::path& d) { WriteAs(d, "tif", "in.jpg"); }, args({"in.jpg"}),
       "cannot read input in.jpg: its content is TIFF but its extension says JPEG", kFile},
      {"png_named_exr", [](const fs::path& d) { WriteAs(d, "png", "in.exr"); }, args({"in.exr"}),
       "its content is PNG but its extension says OpenEXR", kFile},
      {"bmp_named_tif", [](const fs::path& d) { WriteAs(d, "bmp", "in.tif"); }, args({"in.tif"}),
       "cannot read input in.tif: its content is not a TIFF image, nor any other format the tool "
       "reads",
       kFile},
      {"iff_named_jpg", [](const fs::path& d) { WriteAs(d, "iff", "in.jpg"); }, args({"in.jpg"}),
       "its content is not a JPEG image", kFile},
      {"sgi_named_png", [](const fs::path& d) { WriteAs(d, "sgi", "in.png"); }, args({"in.png"}),
       "its content is not a PNG image", kFile},
      // DPX and Cineon headers that claim what the file does not hold: refused before any
      // reader sizes a buffer or a read by them.
      {"dpx_cut_in_half", [](const fs::path& d) { WriteCut(d, "in.dpx", 50); }, args({"in.dpx"}),
       "cannot read input in.dpx: its DPX header gives element 0 64 x 64 pixels of 8 bits from "
       "byte 8192, more than the file's",
       kFile},
      {"dpx_claiming_65535_squared", [](const fs::path& d) { WriteDpxWith(d, 772, 65535); },
       args({"in.dpx"}), "gives element 0 65535 x 12 pixels of 10 bits", kFile, true},
      {"dpx_claiming_4_billion_lines", [](const fs::path& d) { WriteDpxWith(d, 776, 0xFFFFFFF0u); },
       args({"in.dpx"}), "its DPX header declares 16 x 4294967280 pixels", kFile, true},
      {"dpx_image_beyond_the_file", [](const fs::path& d) { WriteDpxWith(d, 4, 0x7FFFFFF0u); },
       args({"in.dpx"}), "its DPX header puts the image data at byte 2147483632, outside", kFile,
       true},
      {"dpx_user_data_claiming_2_gib", [](const fs::path& d) { WriteDpxWith(d, 32, 0x7FFFFFF0u); },
       args({"in.dpx"}), "claims 2147483632 bytes of user data, more than the file holds", kFile,
       true},
      // Shorter than the 2048-byte header that user data follows, yet claiming some.
      {"dpx_user_data_in_a_short_file",
       [](const fs::path& d) {
         std::string b(1800, '\0');
         b.replace(0, 4, "SDPX");
         b[6] = 0x06, b[7] = static_cast<char>(0x80);  // the image at byte 1664
         b[35] = 100;                                  // 100 bytes of user data
         WriteBytes((d / "in.dpx").string(), b);
       },
       args({"in.dpx"}), "its DPX header claims 100 bytes of user data, more than the file holds",
       kFile},
      {"dpx_no_elements", [](const fs::path& d) { WriteDpxWith(d, 770, 0, 2); }, args({"in.dpx"}),
       "its DPX header declares 0 image elements", kFile},
      {"dpx_nine_elements", [](const fs::path& d) { WriteDpxWith(d, 770, 9, 2); }, args({"in.dpx"}),
       "its DPX header declares 9 image elements", kFile},
      {"dpx_7_bits", [](const fs::path& d) { WriteDpxWith(d, 780 + 23, 7, 1); }, args({"in.dpx"}),
       "gives element 0 7 bits a sample", kFile},
      {"dpx_run_length_encoded", [](const fs::path& d) { WriteDpxWith(d, 780 + 26, 1, 2); },
       args({"in.dpx"}), "gives element 0 run-length encoding", kFile},
      {"dpx_header_only",
       [](const fs::path& d) {
         WriteBytes((d / "in.dpx").string(), "SDPX" + std::string(60, '\0'));
       },
       args({"in.dpx"}), "cannot read input in.dpx: its DPX header is cut short", kFile},
      {"cineon_claiming_65535_wide",
       [](const fs::path& d) { WriteBytes((d / "in.cin").string(), HandMadeCineon(65535)); },
       args({"in.cin"}), "its Cineon header declares 3145680 bytes of pixels from byte 2048", kFile,
       true},
      // Sizes to the byte the reader reads. 65535 pixels of three 10-bit samples filled three
      // to a 32-bit word are 65535 words a line, 3145680 bytes for 12 lines. 16 x 12 are 64
      // bytes a line, 768 in all: from byte 2048 the file must be 2816 bytes long.
      {"cineon_38_bytes_short", CineonWith({}, 38), args({"in.cin"}),
       "cannot read input in.cin: its Cineon header declares 768 bytes of pixels from byte 2048, "
       "more than the file's 2778 bytes hold: they need 2816 bytes",
       kFile},
      // The reader allocates the user data at the size claimed: 0xF0000000 took 3.9 GiB.
      {"cineon_user_data_claiming_3840_mib", CineonWith({{16, 0xF0000000u, 4}}), args({"in.cin"}),
       "its Cineon header claims 4026531840 bytes of user data, more than the file holds", kFile,
       true},
      // 1-bit samples stop the process in the reader; 12-bit ones it reads only packed.
      {"cineon_1_bit",
       CineonWith({{kCineonChannel + kCineonBits, 1, 1},
                   {kCineonChannel + 28 + kCineonBits, 1, 1},
                   {kCineonChannel + 56 + kCineonBits, 1, 1}}),
       args({"in.cin"}),
       "its Cineon header gives channel 0 1 bits a sample, which the tool does not read", kFile},
      {"cineon_12_bit_filled",
       CineonWith({{kCineonChannel + kCineonBits, 12, 1},
                   {kCineonChannel + 28 + kCineonBits, 12, 1},
                   {kCineonChannel + 56 + kCineonBits, 12, 1}}),
       args({"in.cin"}),
       "its Cineon header gives 12-bit samples the packing 5, which the reader does not read (0 "
       "it does)",
       kFile},
      // The reader reads every channel at the widest one's size: channels declared narrower
      // than the data the reader reads for them.
      {"cineon_channels_1_and_2_one_pixel_wide",
       CineonWith({{kCineonChannel + 28 + kCineonWidth, 1, 4},
                   {kCineonChannel + 56 + kCineonWidth, 1, 4}}),
       args({"in.cin"}),
       "its Cineon header gives channel 1 1 x 12 pixels of 10 bits and channel 0 16 x 12 of 10: "
       "the reader reads every channel alike",
       kFile},
      {"cineon_line_padding", CineonWith({{684, 64, 4}}), args({"in.cin"}),
       "its Cineon header declares 64 bytes of padding after each line, which the reader does "
       "not skip",
       kFile},
      // 64 x 48 10-bit RGB filled into 32-bit words: 4 bytes a pixel, 12288 from byte 8192,
      // 20480 in all; 6 % of the data (737 bytes) cut.
      {"dpx_10_bit_filled_cut_little_endian",
       [](const fs::path& d) { WriteDpx10(d, 64, 48, false, 737); }, args({"in.dpx"}),
       "cannot read input in.dpx: its DPX header gives element 0 64 x 48 pixels of 10 bits "
       "filled three to a 32-bit word from byte 8192, more than the file's 19743 bytes hold: "
       "they need 20480 bytes",
       kFile},
      {"dpx_10_bit_filled_cut_big_endian",
       [](const fs::path& d) { WriteDpx10(d, 64, 48, true, 737); }, args({"in.dpx"}),
       "more than the file's 19743 bytes hold: they need 20480 bytes", kFile},
      // Padding after each line but the last: 16 x 12 lines of 64 bytes and 11 paddings.
      {"dpx_line_padding_64", [](const fs::path& d) { WriteDpxWith(d, 780 + 32, 64); },
       args({"in.dpx"}),
       "gives element 0 16 x 12 pixels of 10 bits filled three to a 32-bit word with 64 bytes "
       "after each line from byte 8192, more than the file's 8960 bytes hold: they need 9664 "
       "bytes",
       kFile},
      {"dpx_line_padding_2_gib", [](const fs::path& d) { WriteDpxWith(d, 780 + 32, 0x7FFFFFFFu); },
       args({"in.dpx"}),
       "with 2147483647 bytes after each line from byte 8192, more than the file's 8960 bytes "
       "hold: they need 23622329077 bytes",
       kFile, true},
      {"dpx_image_padding_beyond_the_file",
       [](const fs::path& d) { WriteDpxWith(d, 780 + 36, 4096); }, args({"in.dpx"}),
       "gives element 0 4096 bytes of padding after its data, which end at byte 8960, more than "
       "the file's 8960 bytes hold",
       kFile},
      // 1-bit samples come out of the reader as whatever its buffer held.
      {"dpx_1_bit", [](const fs::path& d) { WriteDpxWith(d, 780 + 23, 1, 1); }, args({"in.dpx"}),
       "gives element 0 1 bits a sample, which the tool does not read", kFile},
      {"cineon_cut_short",
       [](const fs::path& d) {
         WriteBytes((d / "in.cin").string(), HandMadeCineon().substr(0, 2100));
       },
       args({"in.cin"}), "more than the file's 2100 bytes hold", kFile},
      {"cineon_header_only",
       [](const fs::path& d) {
         WriteBytes((d / "in.cin").string(), HandMadeCineon().substr(0, 100));
       },
       args({"in.cin"}), "its Cineon header is cut short", kFile},
      {"cineon_named_dpx",
       [](const fs::path& d) { WriteBytes((d / "in.dpx").string(), HandMadeCineon()); },
       args({"in.dpx"}), "its content is Cineon but its extension says DPX", kFile},
      // OpenImageIO's DPX writer ends the process on channel counts but 1, 3 and 4, and DPX
      // has no grey with alpha: refused before anything renders, chosen or named.
      {"grey_and_alpha_to_dpx",
       [](const fs::path& d) {
         WritePicture((d / "in.png").string(), Varied<uint8_t>(8, 6, 2, 255));
       },
       {"in.png", "-o", "out.dpx"},
       "DPX holds grey, RGB or RGB with alpha (1, 3 or 4 channels), not the input's grey with "
       "alpha (Y, A): --channels Y writes the grey alone",
       kFile},
      {"grey_and_alpha_named_to_dpx",
       [](const fs::path& d) {
         WritePicture((d / "in.png").string(), Varied<uint8_t>(8, 6, 2, 255));
       },
       {"in.png", "-o", "out.dpx", "--channels", "A,Y"},
       "--channels picks grey with alpha (A, Y), and DPX holds grey, RGB or RGB with alpha",
       kUsage},
      {"data_format_png_uint10",
       [](const fs::path& d) {
         WritePicture((d / "in.png").string(), Varied<uint8_t>(8, 6, 3, 255));
       },
       {"in.png", "-o", "out.png", "--data-format", "uint10"},
       "--data-format uint10: PNG outputs store uint8 or uint16",
       kUsage},
      {"cineon_output",
       none,
       {"in_ok.png", "-o", "out.cin"},
       "cannot write out.cin: Cineon files are read but not written",
       kFile},
      // Images that cannot share the output: refused before the frame renders.
      {"pages_of_two_sizes_to_exr",
       [](const fs::path& d) {
         WriteManyImages((d / "small.tif").string(), 1, 8, 6);
         WriteManyImages((d / "big.tif").string(), 1, 16, 12);
         const std::string command = "cd " + ShellQuoted(d.string()) +
                                     " && oiiotool big.tif small.tif --siappend -o in.tif && rm "
                                     "big.tif small.tif";
         ASSERT_EQ(std::system(command.c_str()), 0);
       },
       {"in.tif", "-o", "out.exr"},
       "cannot write out.exr: the images of in.tif have different sizes (16x12+0+0 and 8x6+0+0 "
       "in image 1), and the parts of one OpenEXR file share one; write to TIFF",
       kFile},
      {"two_parts_to_png",
       [](const fs::path& d) { WriteManyImages((d / "in.exr").string(), 2, 8, 6); },
       args({"in.exr"}),
       "cannot write out.png: in.exr has 2 parts and the PNG format holds one image", kFile},
      {"two_parts_to_dpx",
       [](const fs::path& d) { WriteManyImages((d / "in.exr").string(), 2, 8, 6); },
       {"in.exr", "-o", "out.dpx"},
       "cannot write out.dpx: in.exr has 2 parts and the DPX format holds one image",
       kFile},
      // Compression names the output's format does not take: usage errors, not the writer's
      // silent default.
      {"compression_bogus_into_png", none, args({"in_ok.png", "--compression", "bogus"}),
       "--compression bogus: PNG outputs take zip (or zip:1 to 9)", kUsage},
      {"compression_dwab_nan_into_png", none, args({"in_ok.png", "--compression", "dwab:nan"}),
       "--compression dwab:nan: PNG outputs take zip", kUsage},
      {"compression_dwab_nan_into_exr",
       none,
       {"in_ok.png", "-o", "out.exr", "--compression", "dwab:nan"},
       "--compression dwab:nan: OpenEXR outputs take none, rle, zip",
       kUsage},
      {"compression_zip_10_into_tiff",
       none,
       {"in_ok.png", "-o", "out.tif", "--compression", "zip:10"},
       "--compression zip:10: TIFF outputs take none, lzw, zip (or zip:1 to 9), packbits or jpeg",
       kUsage},
      {"dpx_named_tiff", [](const fs::path& d) { WriteAs(d, "dpx", "in.tiff"); }, args({"in.tiff"}),
       "cannot read input in.tiff: its content is DPX but its extension says TIFF", kFile},
      {"dds_header_named_png",
       [](const fs::path& d) {
         WriteBytes((d / "in.png").string(), "DDS " + std::string(124, '\0'));
       },
       args({"in.png"}), "its content is not a PNG image", kFile},
      {"bmp_as_bmp", [](const fs::path& d) { WriteAs(d, "bmp", "in.bmp"); }, args({"in.bmp"}),
       "cannot read input in.bmp: its extension is not one of the formats the tool reads", kFile},
      {"empty_file", [](const fs::path& d) { WriteBytes((d / "in.png").string(), ""); },
       args({"in.png"}), "its content is not a PNG image", kFile},
      // Only regular files: nothing that blocks or never ends.
      {"fifo", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "in.png").c_str(), 0600), 0); },
       args({"in.png"}), "cannot read input in.png: it is a pipe (FIFO), not a regular file",
       kFile},
      {"dev_zero_named_png",
       [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "zero.png"); },
       args({"zero.png"}), "cannot read input zero.png: it is a device, not a regular file", kFile},
      {"dev_urandom_named_png",
       [](const fs::path& d) { fs::create_symlink("/dev/urandom", d / "random.png"); },
       args({"random.png"}), "it is a device, not a regular file", kFile},
      {"dev_zero", none, args({"/dev/zero"}),
       "cannot read input /dev/zero: its extension is not one", kFile},
      {"folder", [](const fs::path& d) { fs::create_directory(d / "in.png"); }, args({"in.png"}),
       "cannot read input in.png: it is a folder, not a file", kFile},
      // ... nor within a numbered sequence, where it is refused before the first frame
      // renders, with the frames missing beside it, whatever --missing says.
      {"folder_named_like_a_frame",
       frames_around("in_0003.png", false),
       {"in_%04d.png", "-o", "out_%04d.png", "--frames", "1-4"},
       "cannot read input in_0003.png: it is a folder, not a file",
       kFile},
      {"folder_named_like_a_frame_held",
       frames_around("in_0003.png", false),
       {"in_%04d.png", "-o", "out_%04d.png", "--frames", "1-4", "--missing", "hold"},
       "cannot read input in_0003.png: it is a folder, not a file",
       kFile},
      {"fifo_named_like_a_frame_and_frames_missing",
       frames_around("in_0002.png", true),
       {"in_%04d.png", "-o", "out_%04d.png", "--frames", "1-7", "--missing", "black"},
       "cannot read input in_0002.png: it is a pipe (FIFO), not a file; 2 of 7 frames are "
       "missing: 6 to 7",
       kFile},
      // Options beyond their bounds.
      {"threads_int_max", none, args({"in.png", "--threads", "2147483647"}),
       "--threads 2147483647: the worker threads are 0 (all) up to", kUsage},
      {"threads_70000", none, args({"in.png", "--threads", "70000"}), "--threads 70000", kUsage},
      {"fps_1e_minus_100", none, args({"in.png", "--fps", "1e-100"}),
       "--fps: 1e-100 is not a frame rate from 0.001 to 1000000", kUsage},
      {"fps_below_a_thousandth", none, args({"in.png", "--fps", "0.0009"}),
       "is not a frame rate from 0.001 to 1000000", kUsage},
      {"fps_above_a_million", none, args({"in.png", "--fps", "2e6"}),
       "is not a frame rate from 0.001 to 1000000", kUsage},
      {"time_origin_far_below_the_frame", none,
       args({"in.png", "--frame", "2147483647", "--time-origin=-2147483648"}),
       "--frame/--frames: frame 2147483647 lies beyond the host's time range at this frame "
       "rate and --time-origin",
       kUsage},
      {"max_memory_malformed", none, args({"in.png", "--max-memory", "lots"}),
       "--max-memory: 'lots' is not a size such as 512M", kUsage},
      // Frame counts cost nothing before the first frame: the missing input is reported at
      // once, in bounded memory.
      {"frames_int_max",
       none,
       {"missing_%d.png", "-o", "out_%d.png", "--frames", "2147483647"},
       "cannot read input missing_0.png",
       kFile,
       true},
      {"frames_ten_million",
       none,
       {"missing.png", "-o", "out_%d.png", "--frames", "10000000"},
       "cannot read input missing.png",
       kFile,
       true},
  };
}

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileInputTest : public ToolTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileInputTest, IsRefusedWithItsCauseAndLeavesNothing) {
  const HostileCase& c = GetParam();
  WritePicture(Path("in_ok.png"), Varied<uint8_t>(8, 6, 4, 255));
  c.make(dir);
  const std::vector<std::string> before = Entries(dir);
  std::vector<std::string> args = {"render"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const std::string wrapper =
      c.bounded_memory && !kAddressSanitizer ? "prlimit --as=4294967296" : "";
  const RunResult run = RunWrapped(dir, wrapper, args);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
  EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  EXPECT_EQ(Entries(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Render, HostileInputTest, ::testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return info.param.name; });

// The figure the reliability stage reports.
TEST(HostileInputs, Count) {
  std::printf("hostile inputs: %zu tried, each refused with its cause and exit code\n",
              HostileCases().size());
}

// A 4 x 3 float RGBA OpenEXR file written by OpenImageIO, with an int attribute named
// `attribute` (none if empty) and the alpha channel named `alpha`. OpenEXR's writer sets the
// long-names flag (bit 10 of the version field: 0x04 in byte 5) when a name is longer than
// 31 bytes; `flag` then sets (1) or clears (0) it by hand, or leaves it (-1). With
// `run_on`, the null byte that ends that name in the file becomes one more letter.
void WriteNamedExr(const std::string& path, const std::string& attribute, const std::string& alpha,
                   int flag = -1, const std::string& run_on = "") {
  OIIO::ImageSpec spec(4, 3, 4, OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R", "G", "B", alpha};
  if (!attribute.empty()) spec.attribute(attribute, 77);
  const auto values = Varied<float>(4, 3, 4, 1.0);
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, spec) &&
              out->write_image(OIIO::TypeDesc::FLOAT, values.data.data()) && out->close());
  std::string b = ReadBytes(path);
  const bool long_names = attribute.size() > 31 || alpha.size() > 31;
  ASSERT_EQ((b[5] & 0x04) != 0, long_names) << "the writer's flag";
  if (flag == 1) b[5] = static_cast<char>(b[5] | 0x04);
  if (flag == 0) b[5] = static_cast<char>(b[5] & ~0x04);
  if (!run_on.empty()) {
    const size_t at = b.find(run_on + '\0');
    ASSERT_NE(at, std::string::npos);
    b[at + run_on.size()] = 'z';
  }
  WriteBytes(path, b);
}

// What `info` says of a file, `render` says too: both take it, or both refuse it with the
// same cause. The edges of the DPX data size and of OpenEXR's name lengths. OpenEXR's file
// layout allows names of attributes, attribute types and channels of at most 31 bytes, or
// 255 where bit 10 of the version field (the long-names flag) is set.
class InfoAndRenderTest : public ToolTest {};

TEST_F(InfoAndRenderTest, TakeOrRefuseTheSameFiles) {
  const std::string a31(31, 'a'), a32(32, 'a'), a255(255, 'a');
  struct Case {
    std::string what, file;
    std::function<void(const std::string& path)> make;
    std::string refusal;  // empty: the file is sound
  };
  const std::vector<Case> cases = {
      // 64 x 48 10-bit RGB filled three samples to a 32-bit word: 64 words, 256 bytes a
      // line, 12288 bytes from byte 8192, 20480 in all.
      {"DPX of exactly its data", "in.dpx",
       [&](const std::string&) { WriteDpx10(dir, 64, 48, false, 0); }, ""},
      {"DPX one byte short", "in.dpx",
       [&](const std::string&) { WriteDpx10(dir, 64, 48, false, 1); },
       "cannot read input in.dpx: its DPX header gives element 0 64 x 48 pixels of 10 bits "
       "filled three to a 32-bit word from byte 8192, more than the file's 20479 bytes hold: "
       "they need 20480 bytes"},
      {"DPX big-endian one byte short", "in.dpx",
       [&](const std::string&) { WriteDpx10(dir, 64, 48, true, 1); },
       "more than the file's 20479 bytes hold: they need 20480 bytes"},
      {"OpenEXR attribute name of 31 bytes, no flag", "in.exr",
       [&](const std::string& p) { WriteNamedExr(p, a31, "A"); }, ""},
      {"OpenEXR attribute name of 32 bytes, flag set", "in.exr",
       [&](const std::string& p) { WriteNamedExr(p, a32, "A"); }, ""},
      {"OpenEXR attribute name of 255 bytes, flag set", "in.exr",
       [&](const std::string& p) { WriteNamedExr(p, a255, "A"); }, ""},
      {"OpenEXR channel name of 32 bytes, flag set", "in.exr",
       [&](const std::string& p) { WriteNamedExr(p, "", a32); }, ""},
      {"OpenEXR attribute name of 31 bytes, flag set though not needed", "in.exr",
       [&](const std::string& p) { WriteNamedExr(p, a31, "A", 1); }, ""},
      {"OpenEXR attribute name of 32 bytes, no flag", "in.exr",
       [&](const std::string& p) { WriteNamedExr(p, a32, "A", 0); },
       "cannot read input in.exr: its OpenEXR header holds an attribute name longer than 31 "
       "bytes without the long-names flag"},
      {"OpenEXR channel name of 32 bytes, no flag", "in.exr",
       [&](const std::string& p) { WriteNamedExr(p, "", a32, 0); },
       "cannot read input in.exr: its OpenEXR header holds a channel name longer than 31 bytes "
       "without the long-names flag"},
      {"OpenEXR attribute name of 256 bytes, flag set", "in.exr",
       [&](const std::string& p) { WriteNamedExr(p, a255, "A", -1, a255); },
       "cannot read input in.exr: its OpenEXR header holds an attribute name longer than 255 "
       "bytes"},
      {"OpenEXR channel name of 256 bytes, flag set", "in.exr",
       [&](const std::string& p) { WriteNamedExr(p, "", a255, -1, a255); },
       "cannot read input in.exr: its OpenEXR header holds a channel name longer than 255 "
       "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.make(Path(c.file));
    const RunResult info = Run({"info", c.file});
    const RunResult render = Run({"render", c.file, "-o", "out.exr"});
    for (const RunResult* run : {&info, &render}) {
      EXPECT_EQ(run->exit_code, c.refusal.empty() ? 0 : kFile) << run->output;
      if (!c.refusal.empty()) {
        EXPECT_NE(run->output.find(c.refusal), std::string::npos) << run->output;
      }
    }
    EXPECT_EQ(fs::exists(Path("out.exr")), c.refusal.empty()) << render.output;
  }
}

class BudgetTest : public ToolTest {};

// A size of 1 to 1024 KiB as the tool's messages write it.
std::string KiBText(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  return text;
}

// The estimate of an 8-bit RGBA PNG written as one is 20 bytes a pixel (4 as read, an 8-bit
// host input and output image of 4 each, an 8-bit buffer of 4 and its encoded copy of 4),
// so 8 x 6 pixels need 960 bytes, and the file's own bytes, held while it is read, come on
// top: a limit of exactly that renders, one byte less is refused with both figures.
TEST_F(BudgetTest, RefusesOneByteBelowTheEstimate) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 4, 255));
  const uint64_t estimate = 960 + fs::file_size(Path("in.png"));
  const RunResult fits =
      Run({"render", "in.png", "-o", "out.png", "--max-memory", std::to_string(estimate)});
  EXPECT_EQ(fits.exit_code, 0) << fits.output;
  const RunResult over =
      Run({"render", "in.png", "-o", "over.png", "--max-memory", std::to_string(estimate - 1)});
  EXPECT_EQ(over.exit_code, kFile) << over.output;
  EXPECT_NE(over.output.find("needs about " + KiBText(estimate) + ", above the memory limit of " +
                             KiBText(estimate - 1)),
            std::string::npos)
      << over.output;
  EXPECT_FALSE(fs::exists(Path("over.png")));
}

// A Cineon file is read from a private copy of its bytes, so they count twice: 16 x 12
// pixels of three 10-bit channels (read as 16 bits) rendered by the host's 16-bit path to a
// 16-bit PNG are 34 bytes a pixel (6 as read, 16-bit host input and output images of 8 each,
// a 16-bit buffer of 6 and its encoded copy of 6), 6528 bytes, and the 2816-byte file twice:
// 12160.
TEST_F(BudgetTest, ACineonFileCountsItsPrivateCopy) {
  WriteBytes(Path("in.cin"), HandMadeCineon());
  const uint64_t estimate = 6528 + 2 * 2816;
  const RunResult fits = Run({"render", "in.cin", "-o", "out.png", "--depth", "16", "--max-memory",
                              std::to_string(estimate)});
  EXPECT_EQ(fits.exit_code, 0) << fits.output;
  const RunResult over = Run({"render", "in.cin", "-o", "over.png", "--depth", "16", "--max-memory",
                              std::to_string(estimate - 1)});
  EXPECT_EQ(over.exit_code, kFile) << over.output;
  EXPECT_NE(over.output.find("needs about " + KiBText(estimate) + ", above the memory limit of " +
                             KiBText(estimate - 1)),
            std::string::npos)
      << over.output;
}

// The default limit is half what the process's address-space limit leaves beside what the
// process reserves (its libraries, the module, the stacks of its threads and of the
// libraries' pools) where that is below the machine's memory: under a 4 GiB limit, less
// than 2 GiB, and more than 1 GiB while the reservation is under 2 GiB.
TEST_F(BudgetTest, DefaultIsHalfWhatTheAddressSpaceLimitLeaves) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space";
  WriteBytes(Path("in.tif"), HandMadeTiff(20000, 20000, 64));
  const RunResult run =
      RunWrapped(dir, "prlimit --as=4294967296", {"render", "in.tif", "-o", "out.png"});
  EXPECT_EQ(run.exit_code, kFile) << run.output;
  const std::string said = "above the memory limit of ";
  const size_t at = run.output.find(said);
  ASSERT_NE(at, std::string::npos) << run.output;
  const size_t number = at + said.size();
  ASSERT_EQ(run.output.compare(run.output.find(' ', number), 4, " GiB"), 0) << run.output;
  const double limit = std::strtod(run.output.c_str() + number, nullptr);
  EXPECT_LT(limit, 2.0) << run.output;
  EXPECT_GE(limit, 1.0) << run.output;
}

// The budget holds for the whole run with frames in flight. A small first frame once sized
// the frames in flight for the frames after it: with big frames after it, six of them were
// read and rendered at once and the run ended in bad_alloc under an address-space limit in
// which one big frame renders fine. Now each frame waits until the frames before it leave
// room for its estimate: 800 x 800 float RGBA to OpenEXR is 128 bytes a pixel (16 as read,
// float host input and output images of 16 each, a float buffer of 16 and the writer's
// four float copies of 64), 78.1 MiB with the file's bytes, so under --max-memory 120M one
// renders at a time, and the run fits the limit one frame needs (found here, as it varies
// with the machine's threads) and a little more.
TEST_F(BudgetTest, FramesInFlightHoldTheBudgetTogether) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space";
  WritePicture(Path("in.0001.exr"), Varied<float>(8, 8, 4, 1.0));
  for (int i = 2; i <= 6; ++i) {
    WritePicture(Path("in.000" + std::to_string(i) + ".exr"), Varied<float>(800, 800, 4, 1.0, i));
  }
  // One arena for malloc: per-thread arenas reserve address space by the thread, which
  // would make the limit one frame needs a matter of timing.
  auto limited = [](uint64_t mib) {
    return "env MALLOC_ARENA_MAX=1 prlimit --as=" + std::to_string(mib << 20);
  };
  const std::vector<std::string> common = {"--threads", "6", "--max-memory", "120M"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    return args;
  };
  uint64_t low = 128, high = 8192;  // MiB: fails, renders
  ASSERT_EQ(
      RunWrapped(dir, limited(high), with({"render", "in.0002.exr", "-o", "one.exr"})).exit_code,
      0);
  while (high - low > 16) {
    const uint64_t mid = (low + high) / 2;
    const bool renders =
        RunWrapped(dir, limited(mid), with({"render", "in.0002.exr", "-o", "one.exr"})).exit_code ==
        0;
    (renders ? high : low) = mid;
  }
  const RunResult run =
      RunWrapped(dir, limited(high + 192),
                 with({"render", "in.%04d.exr", "-o", "out.%04d.exr", "--frames", "1-6"}));
  EXPECT_EQ(run.exit_code, 0) << "under " << high + 192 << " MiB: " << run.output;
  for (int i = 1; i <= 6; ++i) {
    EXPECT_TRUE(fs::exists(Path("out.000" + std::to_string(i) + ".exr"))) << i;
  }
}

// A frame too big for the budget alone, after one that fits: exit 3 with its estimate,
// 1200 x 1200 pixels of 128 bytes and the file's bytes, the frame before it written.
TEST_F(BudgetTest, AFrameTooBigAloneIsRefusedWithItsEstimate) {
  WritePicture(Path("in.0001.exr"), Varied<float>(8, 8, 4, 1.0));
  WritePicture(Path("in.0002.exr"), Varied<float>(1200, 1200, 4, 1.0));
  const uint64_t estimate = 1200ull * 1200 * 128 + fs::file_size(Path("in.0002.exr"));
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.1f MiB", static_cast<double>(estimate) / (1 << 20));
  const RunResult run = Run({"render", "in.%04d.exr", "-o", "out.%04d.exr", "--frames", "1-2",
                             "--max-memory", "120M", "--jobs", "2"});
  EXPECT_EQ(run.exit_code, kFile) << run.output;
  EXPECT_NE(run.output.find("cannot read input in.0002.exr: a render of its 1200 x 1200 pixels, "
                            "4 channels, needs about " +
                            std::string(mib) + ", above the memory limit of 120.0 MiB"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("bad_alloc"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(Path("out.0001.exr")));
  EXPECT_FALSE(fs::exists(Path("out.0002.exr")));
}

class ReaderTest : public ToolTest {};

// The reader reads what was checked: every open of the input is the tool's own check, made
// non-blocking (a FIFO swapped in cannot hold it), and `tidewarp info` and a render of a
// still open their file once, so no reader opens the path again after the checks, nor the
// file by another name (such as /proc/self/fd/N of the checked descriptor, through which the
// Cineon reader once read the file as it was by then), and the render's read goes on from
// its check (the still was once opened and read a second time for the read). Seen by
// strace, which names the file every open opened; the unit tests of OpenInputFile swap the
// path between the checks and the reader.
TEST_F(ReaderTest, TheInputIsOpenedOnlyByItsCheck) {
  if (RunShell("command -v strace >/dev/null 2>&1").exit_code != 0) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "strace is missing";
    GTEST_SKIP() << "strace is not installed (./build.sh deps installs it)";
  }
  for (const std::string name : {"in.png", "in.jpg", "in.tif", "in.exr", "in.dpx", "in.cin"}) {
    SCOPED_TRACE(name);
    if (name == "in.cin") {
      WriteBytes(Path(name), HandMadeCineon());
    } else {
      WriteAs(dir, name.substr(3), name);
    }
    const std::string output = name == "in.cin" ? "out_%d.dpx" : "out_%d" + name.substr(2);
    const struct {
      std::vector<std::string> args;
      size_t opens;
    } runs[] = {{{"info", name}, 1}, {{"render", name, "-o", output, "--frames", "2"}, 1}};
    for (const auto& r : runs) {
      const RunResult run =
          // LeakSanitizer cannot run under ptrace: the sanitizer build leaves it out here.
          RunWrapped(dir,
                     "env ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -qq -y -e "
                     "trace=open,openat -o trace.txt",
                     r.args);
      ASSERT_EQ(run.exit_code, 0) << run.output;
      std::ifstream trace(Path("trace.txt"));
      size_t opens = 0;
      for (std::string line; std::getline(trace, line);) {
        const bool by_name = line.find("\"" + name + "\"") != std::string::npos;
        // -y writes the file a returned descriptor names after it: "= 3</dir/in.cin>".
        const bool the_file = line.find("/" + name + ">") != std::string::npos;
        if (!by_name && !the_file) continue;
        ++opens;
        EXPECT_TRUE(by_name) << "the input opened by another name: " << line;
        EXPECT_NE(line.find("O_NONBLOCK"), std::string::npos) << line;
      }
      EXPECT_EQ(opens, r.opens) << r.args[0];
    }
  }
}

// A DPX file whose data is one byte short of what its header gives: 16 x 12 10-bit RGB
// filled into 32-bit words is 64 bytes a line, 768 from byte 8192, so 8960 bytes. Both
// `info` and `render` refuse it, naming the header and both sizes (the reader would read
// the last row past the end of the file without noticing).
TEST_F(ReaderTest, ADpxFileOneByteShortIsRefusedByInfoAndRender) {
  WriteDpx10(dir, 16, 12, false, 1);
  const std::vector<std::string> commands[] = {{"info", "in.dpx"},
                                               {"render", "in.dpx", "-o", "out.png"}};
  for (const std::vector<std::string>& args : commands) {
    const RunResult run = Run(args);
    EXPECT_EQ(run.exit_code, kFile) << args[0] << ": " << run.output;
    EXPECT_NE(run.output.find("cannot read input in.dpx: its DPX header gives element 0 16 x 12 "
                              "pixels of 10 bits filled three to a 32-bit word from byte 8192, "
                              "more than the file's 8959 bytes hold: they need 8960 bytes"),
              std::string::npos)
        << args[0] << ": " << run.output;
  }
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

// A Cineon file rewritten in place, over and over, while `info` and `render` read it: by
// turns the 16 x 12 file and one of the same size whose header declares 1000 x 1000 8-bit
// grey pixels, which the checks refuse (1,000,000 bytes of pixels in 768). Every run either
// reads the 16 x 12 file or refuses the other; none may describe or render 1000 x 1000
// (read from disk after the checks, the file once did: 39 of 300 runs of `info`).
TEST_F(ReaderTest, ACineonFileRewrittenWhileItIsReadChangesNothing) {
  const std::string good = HandMadeCineon();
  std::string bad = good;
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bad[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  bad[193] = 1;    // one channel
  bad[198] = 8;    // of 8 bits
  bad[681] = 0;    // packed
  put(200, 1000);  // 1000 wide
  put(204, 1000);  // and high
  WriteBytes(Path("in.cin"), good);
  std::atomic<bool> stop{false};
  std::atomic<int> rewrites{0};
  std::thread writer([&] {
    const int fd = ::open(Path("in.cin").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (!stop) {
      const std::string* turns[] = {&bad, &good};
      for (const std::string* bytes : turns) {
        if (::pwrite(fd, bytes->data(), bytes->size(), 0) != static_cast<ssize_t>(bytes->size())) {
          break;
        }
      }
      ++rewrites;
    }
    ::close(fd);
  });
  int described = 0, rendered = 0;
  for (int i = 0; i < 60; ++i) {
    const RunResult run = Run({"info", "in.cin"});
    EXPECT_EQ(run.output.find("1000x1000"), std::string::npos) << run.output;
    if (run.exit_code == 0) {
      ++described;
      EXPECT_NE(run.output.find("16x12"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.exit_code, kFile) << run.output;
      EXPECT_NE(run.output.find("its Cineon header"), std::string::npos) << run.output;
    }
  }
  for (int i = 0; i < 20; ++i) {
    const std::string output = "out_" + std::to_string(i) + ".tif";
    const RunResult run = Run({"render", "in.cin", "-o", output});
    if (run.exit_code == 0) {
      ++rendered;
      const auto picture = ReadPicture<uint16_t>(Path(output));
      EXPECT_EQ(picture.width, 16) << output;
      EXPECT_EQ(picture.height, 12) << output;
    } else {
      EXPECT_EQ(run.exit_code, kFile) << run.output;
      EXPECT_NE(run.output.find("its Cineon header"), std::string::npos) << run.output;
    }
  }
  stop = true;
  writer.join();
  EXPECT_GT(rewrites.load(), 0);
  std::printf("rewritten %d times; %d of 60 described, %d of 20 rendered\n", rewrites.load(),
              described, rendered);
}

class OutputSafetyTest : public ToolTest {};

// A link planted where the tool once put its temporary file, and a link as the output
// itself: neither target is written, and the output ends up a file of its own.
TEST_F(OutputSafetyTest, LinksAreNeverFollowed) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 4, 255));
  fs::create_directory(dir / "sym");
  WriteBytes(Path("victim.txt"), "precious");
  fs::create_symlink("../victim.txt", dir / "sym" / "out.png");
  // The shell's process id is the tool's after exec: the link has the name the tool once
  // chose for its temporary file.
  const std::string command = "cd " + ShellQuoted(dir.string()) +
                              " && sh -c 'ln -s ../victim.txt sym/.out.png.tmp-$$ && exec \"$0\" "
                              "render in.png -o sym/out.png' " +
                              ShellQuoted(TIDEWARP_TOOL_PATH) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(Path("victim.txt")), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "sym" / "out.png"));
  EXPECT_EQ(ReadPicture<uint8_t>(Path("sym/out.png")).width, 8);
  std::vector<std::string> entries = Entries(dir / "sym");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], "out.png");
}

// Write failures name the output and the system's cause, never the temporary.
TEST_F(OutputSafetyTest, WriteErrorsNameTheOutputAndTheCause) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 4, 255));
  WriteBytes(Path("file"), "");
  fs::create_directory(dir / "taken.png");
  const struct {
    std::string output, message;
  } cases[] = {
      {"nowhere/out.png", "cannot write nowhere/out.png: No such file or directory"},
      {"file/out.png", "cannot write file/out.png: Not a directory"},
      {"taken.png", "cannot write taken.png: Is a directory"},
  };
  for (const auto& c : cases) {
    const RunResult run = Run({"render", "in.png", "-o", c.output});
    EXPECT_EQ(run.exit_code, kFile) << c.output << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(".tmp"), std::string::npos) << run.output;
  }
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"file", "in.png", "taken.png"}));
}

// A full file system: a small tmpfs where one can be mounted, else a file-size limit
// (the same short write, reported as EFBIG). The old output stays as it was.
class FullDiskTest : public ToolTest {
 protected:
  void TearDown() override {
    if (mounted_) {
      const std::string command = "umount " + ShellQuoted((dir / "disk").string());
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
    ToolTest::TearDown();
  }
  // Returns the folder to write into and the wrapper to run the tool with.
  void Prepare() {
    fs::create_directory(dir / "disk");
    const std::string mount = "mount -t tmpfs -o size=1m tidewarp_test " +
                              ShellQuoted((dir / "disk").string()) + " 2>/dev/null";
    mounted_ = ::geteuid() == 0 && std::system(mount.c_str()) == 0;
    if (mounted_) {
      // Leave about 128 KiB of the 1 MiB.
      WriteBytes(Path("disk/filler"), std::string(896 * 1024, 'x'));
      cause_ = "No space left on device";
    } else {
      wrapper_ = "prlimit --fsize=131072";
      cause_ = "File too large";
    }
    std::printf("full disk by %s\n", mounted_ ? "a 1 MiB tmpfs" : "a file-size limit");
  }
  bool mounted_ = false;
  std::string wrapper_, cause_;
};

TEST_F(FullDiskTest, EveryFormatFailsAndKeepsTheOldFile) {
  Prepare();
  WritePicture(Path("in.png"), Varied<uint8_t>(384, 384, 4, 255));
  for (const std::string ext : {"png", "jpg", "tif", "exr"}) {
    const std::string output = "disk/out." + ext;
    WritePicture(Path(output), Varied<uint8_t>(4, 4, 3, 255, 3));
    const std::string old = ReadBytes(Path(output));
    const std::vector<std::string> before = Entries(dir);
    const RunResult run = RunWrapped(dir, wrapper_, {"render", "in.png", "-o", output});
    EXPECT_EQ(run.exit_code, kFile) << ext << ": " << run.output;
    EXPECT_NE(run.output.find("cannot write " + output + ": " + cause_), std::string::npos)
        << run.output;
    EXPECT_EQ(ReadBytes(Path(output)), old) << ext;
    EXPECT_EQ(Entries(dir), before) << ext;
    fs::remove(Path(output));
  }
}

// Several parts are written by OpenEXR's own multi-part writer, straight into the temporary
// file: the same checked, atomic write.
TEST_F(FullDiskTest, AMultiPartOpenExrFailsAndKeepsTheOldFile) {
  Prepare();
  WriteTwoPartExr(Path("in.exr"), 128, 128);
  const std::string output = "disk/out.exr";
  WritePicture(Path(output), Varied<uint8_t>(4, 4, 3, 255, 3));
  const std::string old = ReadBytes(Path(output));
  const std::vector<std::string> before = Entries(dir);
  const RunResult run = RunWrapped(dir, wrapper_, {"render", "in.exr", "-o", output});
  EXPECT_EQ(run.exit_code, kFile) << run.output;
  EXPECT_NE(run.output.find("cannot write " + output + ": "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(cause_), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(".tmp"), std::string::npos) << run.output;
  EXPECT_EQ(ReadBytes(Path(output)), old);
  EXPECT_EQ(Entries(dir), before);
}

// A multi-page TIFF that does not fit: the TIFF writer drops the error of a directory it
// cannot write, and the file read back holds fewer pages than were written. 300 pages of
// 16 x 16 under a file-size limit of 40,000 bytes, and 1000 OpenEXR parts to TIFF on a
// 48 KiB disk (or under the same limit where no disk can be mounted).
TEST_F(FullDiskTest, AMultiPageTiffThatDoesNotFitFailsAndKeepsTheOldFile) {
  WriteManyImages(Path("pages.tif"), 300, 16, 16);
  WriteManyImages(Path("parts.exr"), 1000, 8, 8);
  fs::create_directory(dir / "disk");
  const std::string mount = "mount -t tmpfs -o size=48k tidewarp_test " +
                            ShellQuoted((dir / "disk").string()) + " 2>/dev/null";
  mounted_ = ::geteuid() == 0 && std::system(mount.c_str()) == 0;
  const struct {
    std::string input, wrapper, output, cause;
  } cases[] = {
      {"pages.tif", "prlimit --fsize=40000", "out.tif", "File too large"},
      {"parts.exr", mounted_ ? "" : "prlimit --fsize=49152", "disk/out.tif",
       mounted_ ? "No space left on device" : "File too large"},
  };
  for (const auto& c : cases) {
    WritePicture(Path(c.output), Varied<uint8_t>(4, 4, 3, 255, 3));
    const std::string old = ReadBytes(Path(c.output));
    const std::vector<std::string> before = Entries(dir);
    const RunResult run =
        RunWrapped(dir, c.wrapper, {"render", c.input, "-o", c.output, "--distance", "3"});
    EXPECT_EQ(run.exit_code, kFile) << c.input << ": " << run.output;
    EXPECT_NE(run.output.find("cannot write " + c.output + ": " + c.cause), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find(".tw-"), std::string::npos) << run.output;
    // One line, ours, whatever the writer said.
    EXPECT_EQ(run.output.rfind("tidewarp: error: ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_TRUE(ReadBytes(Path(c.output)) == old) << c.input << ": the old file was replaced";
    EXPECT_EQ(Entries(dir), before) << c.input;
  }
  // Without the limit, every page is written.
  const RunResult whole = Run({"render", "pages.tif", "-o", "whole.tif", "--distance", "3"});
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  auto in = OIIO::ImageInput::open(Path("whole.tif"));
  ASSERT_TRUE(in);
  int pages = 0;
  while (in->seek_subimage(pages, 0)) ++pages;
  EXPECT_EQ(pages, 300);
}

class PermissionsTest : public ToolTest {};

// A replaced output keeps at most its old permission bits, never set-uid, set-gid or
// sticky, and only when the invoker owns it; another user's file gives way to a file of
// the usual mode.
TEST_F(PermissionsTest, AReplacedOutputKeepsOnlyTheInvokersOwnPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 4, 255));
  const mode_t umask = ::umask(022);
  ::umask(umask);
  const struct {
    std::string name;
    uid_t owner;
    mode_t mode, expected;
  } cases[] = {
      {"theirs.png", 12345, 06777, 0666 & ~umask},
      {"theirs_private.png", 12345, 0600, 0666 & ~umask},
      {"mine.png", 0, 06754, 0754},
      {"mine_private.png", 0, 0600, 0600},
  };
  for (const auto& c : cases) {
    WriteBytes(Path(c.name), "old");
    ASSERT_EQ(::chown(Path(c.name).c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(Path(c.name).c_str(), c.mode), 0);
    const RunResult run = Run({"render", "in.png", "-o", c.name});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    struct stat st {};
    ASSERT_EQ(::stat(Path(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name << std::oct << " " << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, 0u) << c.name;
  }
}

class NameTest : public ToolTest {};

// Any output name the file system takes works, up to its 255 bytes: the temporary's names
// are no longer.
TEST_F(NameTest, OutputNamesUpTo255BytesAreWritten) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 4, 255));
  for (const size_t length : {size_t{238}, size_t{250}, size_t{255}}) {
    for (const std::string ext : {".png", ".exr", ".tif"}) {
      const std::string name = std::string(length - ext.size(), 'n') + ext;
      const RunResult run = Run({"render", "in.png", "-o", name});
      EXPECT_EQ(run.exit_code, 0) << length << ext << ": " << run.output;
      EXPECT_TRUE(fs::exists(Path(name))) << length << ext;
      fs::remove(Path(name));
    }
  }
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"in.png"});
}

class MetadataTest : public ToolTest {};

// A junk ICC profile, which PNG's writer refuses: the PNG is written without it, with one
// warning and no library's lines; JPEG and TIFF carry it as they do.
TEST_F(MetadataTest, AJunkIccProfileIsDroppedFromPngWithOneWarning) {
  OIIO::ImageSpec spec(8, 6, 3, OIIO::TypeDesc::UINT8);
  std::vector<unsigned char> junk(300);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<unsigned char>(i * 131 + 7);
  spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(junk.size())),
                 junk.data());
  auto out = OIIO::ImageOutput::create(Path("in.tif"));
  const std::vector<uint8_t> values(8 * 6 * 3, 100);
  ASSERT_TRUE(out && out->open(Path("in.tif"), spec) &&
              out->write_image(OIIO::TypeDesc::UINT8, values.data()) && out->close());
  const RunResult png = Run({"render", "in.tif", "-o", "out.png"});
  ASSERT_EQ(png.exit_code, 0) << png.output;
  EXPECT_EQ(png.output.find("libpng"), std::string::npos) << png.output;
  EXPECT_EQ(png.output.find("error"), std::string::npos) << png.output;
  const size_t warning = png.output.find(
      "tidewarp: warning: out.png: written without the ICC "
      "profile of in.tif, which the PNG writer refuses");
  EXPECT_NE(warning, std::string::npos) << png.output;
  EXPECT_EQ(png.output.find("tidewarp: warning:", warning + 1), std::string::npos) << png.output;
  auto written = OIIO::ImageInput::open(Path("out.png"));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->spec().find_attribute("ICCProfile"), nullptr);
  for (const std::string other : {"out.jpg", "out.tif"}) {
    const RunResult run = Run({"render", "in.tif", "-o", other});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
  }
}

class PartsTest : public ToolTest {};

// The second part of a file cut short: its read fails, though the first part reads whole,
// and nothing is written.
TEST_F(PartsTest, ALaterPartCutShortIsAnError) {
  WriteTwoPartExr(Path("whole.exr"), 64, 64);
  const std::string bytes = ReadBytes(Path("whole.exr"));
  WriteBytes(Path("in.exr"), bytes.substr(0, bytes.size() * 85 / 100));
  {
    // The file as cut: the first part reads, the second does not.
    auto in = OIIO::ImageInput::open(Path("in.exr"));
    ASSERT_TRUE(in) << OIIO::geterror();
    std::vector<float> pixels(64 * 64 * 4);
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, pixels.data())) << in->geterror();
    ASSERT_FALSE(in->read_image(1, 0, 0, 4, OIIO::TypeDesc::FLOAT, pixels.data()) &&
                 !in->has_error());
    (void)in->geterror();
  }
  const RunResult run = Run({"render", "in.exr", "-o", "out.exr"});
  EXPECT_EQ(run.exit_code, kFile) << run.output;
  EXPECT_NE(run.output.find("cannot read input in.exr: "), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(Path("out.exr")));
}

// The budget weighs the layer, which is the display window: a data window of 2 x 2 in a
// display window of 30000 x 30000 float RGBA written to OpenEXR costs 128 bytes a pixel of
// the display window (16 as read, float host input and output images of 16 each, and per
// channel a float buffer of 4 and the writer's four float copies of 16), 107.3 GiB in all.
TEST_F(PartsTest, TheBudgetWeighsTheDisplayWindow) {
  OIIO::ImageSpec spec(2, 2, 4, OIIO::TypeDesc::FLOAT);
  spec.x = spec.y = 100;
  spec.full_width = spec.full_height = 30000;
  auto out = OIIO::ImageOutput::create(Path("in.exr"));
  const std::vector<float> values(16, 0.5f);
  ASSERT_TRUE(out && out->open(Path("in.exr"), spec) &&
              out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close());
  const RunResult run = Run({"render", "in.exr", "-o", "out.exr", "--max-memory", "1G"});
  EXPECT_EQ(run.exit_code, kFile) << run.output;
  EXPECT_NE(run.output.find("a render of its 30000 x 30000 pixels, 4 channels, needs about "
                            "107.3 GiB, above the memory limit of 1.0 GiB"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(Path("out.exr")));
}

// Every group of three channels after the colour is one more render: 8 x 6 float pixels of
// R, G, B, A and three more written to OpenEXR need 28 bytes a pixel as read, two float host
// images of 16 for each of the two groups (64), and per channel a float buffer of 4 and the
// writer's four float copies of 16 (7 x 20 = 140): 232 bytes, 11136 for the 48 pixels, and
// the file's own bytes on top. Exactly that renders; one byte less does not.
TEST_F(PartsTest, TheBudgetWeighsEveryGroupOfChannels) {
  OIIO::ImageSpec spec(8, 6, 7, OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R", "G", "B", "A", "P.x", "P.y", "P.z"};
  spec.alpha_channel = 3;
  auto out = OIIO::ImageOutput::create(Path("in.exr"));
  const std::vector<float> values(8 * 6 * 7, 0.5f);
  ASSERT_TRUE(out && out->open(Path("in.exr"), spec) &&
              out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close());
  const uint64_t estimate = 11136 + fs::file_size(Path("in.exr"));
  const RunResult fits =
      Run({"render", "in.exr", "-o", "out.exr", "--max-memory", std::to_string(estimate)});
  EXPECT_EQ(fits.exit_code, 0) << fits.output;
  const RunResult over =
      Run({"render", "in.exr", "-o", "over.exr", "--max-memory", std::to_string(estimate - 1)});
  EXPECT_EQ(over.exit_code, kFile) << over.output;
  EXPECT_NE(over.output.find("needs about " + KiBText(estimate) + ", above the memory limit of " +
                             KiBText(estimate - 1)),
            std::string::npos)
      << over.output;
  EXPECT_FALSE(fs::exists(Path("over.exr")));
}

class FrameNumberTest : public ToolTest {};

// Wide numbers are written whole: 40 digits in the output, 40 in the input pattern, each
// frame its own file.
TEST_F(FrameNumberTest, WidePaddingIsNeverCut) {
  const auto zero = Varied<uint8_t>(5, 4, 4, 255, 1);
  const auto one = Varied<uint8_t>(5, 4, 4, 255, 2);
  const std::string padding(39, '0');
  WritePicture(Path("in_" + padding + "0.png"), zero);
  WritePicture(Path("in_" + padding + "1.png"), one);
  const RunResult run =
      Run({"render", "in_%040d.png", "-o", "out_%040d.png", "--frames", "2", "--distance", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadPicture<uint8_t>(Path("out_" + padding + "0.png")).data, zero.data);
  EXPECT_EQ(ReadPicture<uint8_t>(Path("out_" + padding + "1.png")).data, one.data);
}

class TimeTest : public ToolTest {};

// At 0.001 frames a second frame 1 is 1000 s in: Speed 1 moves the image 1000 px, which on
// a layer 7 wide with Repeat is 6 px (1001 would be none).
TEST_F(TimeTest, TheLowestFrameRateKeepsItsTimeBase) {
  const auto picture = Varied<uint8_t>(7, 3, 4, 255);
  WritePicture(Path("in.png"), picture);
  const RunResult run = Run({"render", "in.png", "-o", "out.png", "--fps", "0.001", "--frame", "1",
                             "--speed", "1", "--direction", "90", "--tiling", "repeat"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  Render r;
  r.distance = 1000;
  r.direction = 90;
  r.tiling = 2;
  const auto expected = FileChannels8(Reference(Host8(picture), r), 4);
  EXPECT_EQ(ReadPicture<uint8_t>(Path("out.png")).data, expected);
}

// A denominator above INT32_MAX reads as the module reads it, unsigned: the layer is 1 x 1
// at that resolution, and the module reports what the tool expects.
TEST_F(TimeTest, ADownsampleDenominatorAboveInt32MaxRenders) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 4, 255));
  const RunResult run = Run({"render", "in.png", "-o", "out.png", "--downsample", "1/3000000000"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto out = ReadPicture<uint8_t>(Path("out.png"));
  EXPECT_EQ(out.width, 1);
  EXPECT_EQ(out.height, 1);
}

class ChannelTest : public ToolTest {};

// R, G, B, Z: Z is depth, not alpha. The output has the three colours and Z as they were
// and no alpha (an alpha taken from Z would have divided the colours by it, and made the
// pixel where Z is 0 black).
TEST_F(ChannelTest, AFourthChannelNamedZIsNotAlpha) {
  Picture<float> picture{4, 3, 4, {}};
  for (int i = 0; i < 12; ++i) {
    picture.data.insert(picture.data.end(), {0.25f, 0.5f, 0.125f, i * 0.25f});
  }
  OIIO::ImageSpec spec(4, 3, 4, OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R", "G", "B", "Z"};
  spec.alpha_channel = -1;
  auto out = OIIO::ImageOutput::create(Path("in.exr"));
  ASSERT_TRUE(out && out->open(Path("in.exr"), spec) &&
              out->write_image(OIIO::TypeDesc::FLOAT, picture.data.data()) && out->close());
  const RunResult run = Run({"render", "in.exr", "-o", "out.exr", "--distance", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto written = OIIO::ImageInput::open(Path("out.exr"));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->spec().channelnames, (std::vector<std::string>{"R", "G", "B", "Z"}));
  EXPECT_EQ(written->spec().alpha_channel, -1);
  const auto result = ReadPicture<float>(Path("out.exr"));
  ASSERT_EQ(result.channels, 4);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(result.At(x, y, 0), 0.25f);
      EXPECT_EQ(result.At(x, y, 1), 0.5f);
      EXPECT_EQ(result.At(x, y, 2), 0.125f);
      EXPECT_EQ(result.At(x, y, 3), (y * 4 + x) * 0.25f);
    }
  }
}

struct SignalCase {
  int sig;
  int exit_code;
  const char* name;
};

class SignalTest : public ToolTest, public ::testing::WithParamInterface<SignalCase> {};

// Signalled while a frame is being written: the temporary goes, the frames written are
// reported, and the exit code is 128 + the signal.
TEST_P(SignalTest, RemovesTheTemporaryAndReports) {
  const SignalCase& c = GetParam();
  WritePicture(Path("in.png"), Varied<uint8_t>(256, 256, 4, 255));
  const std::string log = Path("log.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string tool = TIDEWARP_TOOL_PATH;
  const std::string input = Path("in.png"), output = Path("out_%06d.tif");
  std::vector<std::string> args = {tool,       "render", input,     "-o", output,
                                   "--frames", "100000", "--speed", "3"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Wait for a temporary folder to appear (a bounded wait, not a timing assertion).
  bool writing = false;
  for (int i = 0; i < 60000 && !writing; ++i) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind(".tw-", 0) == 0) writing = true;
    }
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, c.sig);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(writing);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
  const std::string said = ReadBytes(log);
  EXPECT_NE(said.find(std::string("interrupted by ") + c.name), std::string::npos) << said;
  EXPECT_NE(said.find("written"), std::string::npos) << said;
  for (const auto& entry : Entries(dir)) {
    EXPECT_NE(entry.front(), '.') << entry << " left behind";
  }
}

// The count an interruption reports is the number of frames in place, whenever it comes:
// a frame counts once it is renamed into place, not after its folder is synced. Signalled
// at varied moments of a run of small frames, each time the report and the files agree.
class InterruptTest : public ToolTest {};

TEST_F(InterruptTest, TheCountIsTheFramesInPlace) {
  WritePicture(Path("in.png"), Varied<uint8_t>(64, 48, 4, 255));
  const std::string tool = TIDEWARP_TOOL_PATH;
  for (int run = 0; run < 8; ++run) {
    const fs::path folder = dir / ("run" + std::to_string(run));
    fs::create_directory(folder);
    const std::string log = (folder / "log.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string output = (folder / "out_%06d.png").string(), input = Path("in.png");
    std::vector<std::string> args = {tool,     "render",  input, "-o",     output, "--frames",
                                     "100000", "--speed", "3",   "--jobs", "4"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Some frames in, at a moment that differs from run to run.
    auto written = [&] {
      int n = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        n += entry.path().filename().string().rfind("out_", 0) == 0;
      }
      return n;
    };
    for (int i = 0; i < 20000 && written() < 3 + run; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300 * run));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    const std::string said = ReadBytes(log);
    const size_t at = said.find("SIGTERM: ");
    ASSERT_NE(at, std::string::npos) << said;
    const long reported = std::strtol(said.c_str() + at + 9, nullptr, 10);
    EXPECT_EQ(reported, written()) << "run " << run << ": " << said;
    for (const auto& entry : Entries(folder)) {
      EXPECT_NE(entry.front(), '.') << entry << " left behind";
    }
  }
}

// Starts the tool with `args` (after the tool's path), its stdout and stderr into `log`.
pid_t Spawn(std::vector<std::string> args, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string tool = TIDEWARP_TOOL_PATH;
  args.insert(args.begin(), tool);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The temporary folders in `dir`.
std::set<std::string> Temporaries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".tw-", 0) == 0) names.insert(name);
  }
  return names;
}

// Waits (a bounded wait, not a timing assertion) until `dir` holds a temporary folder not
// among `known`; returns whether one came.
bool AwaitNewTemporary(const fs::path& dir, const std::set<std::string>& known) {
  for (int i = 0; i < 60000; ++i) {
    for (const std::string& name : Temporaries(dir)) {
      if (known.count(name) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The temporary folders in `dir` that hold a file named `file`.
std::set<std::string> TemporariesHolding(const fs::path& dir, const std::string& file) {
  std::set<std::string> names;
  for (const std::string& name : Temporaries(dir)) {
    if (fs::exists(dir / name / file)) names.insert(name);
  }
  return names;
}

// SIGKILL (pre-emption, the out-of-memory killer) leaves a run's temporaries, a partial
// frame in them. The next run on that folder removes them and says how many, while a run
// still writing beside them keeps every temporary of its own: it goes on and ends as it
// would, interrupted by SIGTERM with nothing left behind. The killed run writes OpenEXR,
// the live one TIFF, so that each one's temporaries are known by the file in them.
TEST_F(InterruptTest, TheNextRunRemovesWhatAKilledRunLeftNotALiveRunsFiles) {
  WritePicture(Path("in.png"), Varied<uint8_t>(512, 512, 4, 255));
  const pid_t live = Spawn({"render", Path("in.png"), "-o", Path("live_%06d.tif"), "--frames",
                            "100000", "--speed", "3", "--jobs", "2"},
                           Path("live.log"));
  ASSERT_GT(live, 0);
  // The live run would write frames until the disk is full: whatever ends the test early
  // ends it too.
  struct EndWithTest {
    pid_t pid;
    ~EndWithTest() {
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } end_live{live};
  ASSERT_TRUE(AwaitNewTemporary(dir, {}));
  const pid_t killed = Spawn({"render", Path("in.png"), "-o", Path("killed_%06d.exr"), "--frames",
                              "100000", "--speed", "3", "--jobs", "3"},
                             Path("killed.log"));
  ASSERT_GT(killed, 0);
  EndWithTest end_killed{killed};
  for (int i = 0; i < 60000 && TemporariesHolding(dir, "t.exr").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(killed, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  end_killed.pid = -1;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::set<std::string> partial = TemporariesHolding(dir, "t.exr");
  ASSERT_FALSE(partial.empty());

  // Runs beside the live one: the first removes what the killed run left, at least its
  // partial frames, the others find nothing more to remove.
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    const RunResult next =
        Run({"render", "in.png", "-o", "next_" + std::to_string(run) + ".png", "--distance", "3"});
    ASSERT_EQ(next.exit_code, 0) << next.output;
    const size_t at = next.output.find("tidewarp: removed ");
    EXPECT_EQ(at != std::string::npos, run == 0) << next.output;
    if (run == 0 && at != std::string::npos) {
      const long removed = std::strtol(next.output.c_str() + at + 18, nullptr, 10);
      EXPECT_GE(removed, static_cast<long>(partial.size())) << next.output;
      EXPECT_NE(next.output.find("that no live run holds, left by a run killed before it "
                                 "finished\n"),
                std::string::npos)
          << next.output;
    }
    EXPECT_TRUE(TemporariesHolding(dir, "t.exr").empty());
  }
  ::kill(live, SIGTERM);
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  end_live.pid = -1;
  const std::string said = ReadBytes(Path("live.log"));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 143) << said;
  EXPECT_EQ(said.find("error"), std::string::npos) << said;
  EXPECT_TRUE(Temporaries(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Render, SignalTest,
                         ::testing::Values(SignalCase{SIGINT, 130, "SIGINT"},
                                           SignalCase{SIGTERM, 143, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tool_test
