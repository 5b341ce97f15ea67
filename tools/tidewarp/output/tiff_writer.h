// The tool's own TIFF encoder for its one-image deflate ("zip") TIFF outputs in strips: the
// strips predicted (horizontal differencing, or the floating-point predictor,
// as the library's writer chooses) and compressed by ISA-L's igzip, each strip its own zlib
// stream, the strips of a frame on the caller's thread pool; libtiff writes the file's
// structure (the header, the directory and its tags) and the strips as they are
// (TIFFWriteRawStrip). The tags are those OpenImageIO's TIFF writer makes of the same spec,
// read from a file of one pixel of it (its Exif directory too), so a file keeps all it kept
// before; a spec whose tags this encoder does not copy (a GPS directory, a colour model other
// than grey or RGB, LZW, PackBits, JPEG) is left to the library's writer.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tidewarp {

// Rows in a strip: the library's writer's choice, kept so that files are laid out as they
// were; 32 rows of a 1080p frame are a few hundred kilobytes, enough to compress well on
// their own and few enough that a frame's strips spread over the cores.
constexpr int kTiffRowsPerStrip = 32;

// One tag of a directory, as the library's writer made it for a spec, in the shape libtiff's
// TIFFGetField gave it and TIFFSetField takes it back.
struct TiffTag {
  enum class Shape {
    kText,     // a char pointer
    kScalar,   // one value of `size` bytes, kept in `bytes`
    kArray,    // a pointer to a fixed number of values
    kCounted,  // a count (of `size` bytes) and a pointer
  };
  uint16_t tag = 0;
  Shape shape = Shape::kText;
  int type = 0;                      // libtiff's TIFFDataType of the field
  int size = 0;                      // of the scalar, or of the count where it is passed
  std::vector<unsigned char> bytes;  // text (with its NUL), the value or values
  uint32_t count = 0;                // values, for tags that pass a count
};

// How EncodeTiff writes a spec: the structure libtiff is told and the tags it copies.
struct TiffPlan {
  uint16_t compression = 8;  // COMPRESSION_ADOBE_DEFLATE
  uint16_t predictor = 1;    // 1 none, 2 horizontal, 3 floating point
  uint16_t photometric = 1;
  uint16_t bits = 8, sample_format = 1;
  std::vector<uint16_t> extra_samples;
  std::vector<TiffTag> tags;
  bool exif = false;  // the file has an Exif directory, of `exif_tags`
  std::vector<TiffTag> exif_tags;
  int igzip_level = 1;
  // The data type the file stores, as its reader reports it (float for half).
  OIIO::TypeDesc stored = OIIO::TypeDesc::UINT8;
};

// How EncodeTiff writes `spec` from interleaved values of `buffer`, or nothing where the
// library's writer is to write it: more than one image or tiles, channels of different
// types, a data type other than 8 or 16 bits unsigned or half or float, a compression
// other than zip (with its level in "tiff:zipquality"), or tags beyond those the
// plan copies. Values of `buffer` other than the stored type are converted as the library
// converts them. The library's file of one pixel is written to `scratch` (a new file) and
// removed; the library's writer cannot make an Exif directory in memory.
std::optional<TiffPlan> PlanTiff(const OIIO::ImageSpec& spec, OIIO::TypeDesc buffer,
                                 const std::string& scratch);

// The TIFF file of `pixels`: spec.width * spec.height * spec.nchannels interleaved values of
// `buffer`, rows top to bottom, written as `plan` (PlanTiff's of `spec`) says. Throws
// FileError.
std::vector<unsigned char> EncodeTiff(const TiffPlan& plan, const OIIO::ImageSpec& spec,
                                      const void* pixels, OIIO::TypeDesc buffer);

}  // namespace tidewarp
