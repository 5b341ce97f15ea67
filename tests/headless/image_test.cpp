// Host images: each depth, padded and bottom-up rows, and the pixel format the World
// Suite reports for them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "headless_host.h"

namespace headless {
namespace {

// One image geometry to test: sample depth, extra bytes per row and row order. The brace
// initialisers in kLayouts follow this field order.
struct Layout {
  Depth depth;
  // Bytes after the last pixel of a row. They must be a multiple of the channel size, hence 6 for
  // 16-bit and 20 for float.
  int32_t padding;
  bool bottom_up;
};

// Each depth appears with and without padding, and in both row orders.
const Layout kLayouts[] = {
    {Depth::k8, 0, false},  {Depth::k8, 3, true},      {Depth::k16, 0, true},
    {Depth::k16, 6, false}, {Depth::kFloat, 0, false}, {Depth::kFloat, 20, true},
};

// Works out a pixel's address from the world alone, as an independent check on PixelAt. The row
// offset is signed because rowbytes is negative when rows run bottom-up.
unsigned char* Address(const PF_LayerDef* world, int x, int y, int bytes_per_pixel) {
  return static_cast<unsigned char*>(world->data) +
         static_cast<std::ptrdiff_t>(y) * world->rowbytes + x * bytes_per_pixel;
}

TEST(Image, RowsAreAddressedThroughDataAndRowbytes) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(testing::Message() << "depth " << static_cast<int>(layout.depth) << " padding "
                                    << layout.padding << " bottom-up " << layout.bottom_up);
    const int bpp = BytesPerPixel(layout.depth);
    Image image(layout.depth, 5, 3, layout.padding, layout.bottom_up);
    const PF_LayerDef* world = image.world();
    EXPECT_EQ(world->width, 5);
    EXPECT_EQ(world->height, 3);
    // For 8-bit pixels of 4 bytes with padding 3, bottom-up, this is -(5 * 4 + 3) = -23.
    EXPECT_EQ(world->rowbytes, (layout.bottom_up ? -1 : 1) * (5 * bpp + layout.padding));

    // The pixel values written below reach only 24, so a byte still at 0xEE was not overwritten.
    image.Fill(0xEE);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        ASSERT_EQ(image.PixelAt(x, y), Address(world, x, y, bpp));
        std::memset(image.PixelAt(x, y), 10 * y + x, bpp);
      }
    }
    // Every pixel byte was written exactly where the world says, and the padding after
    // each row is untouched (and was covered by Fill).
    for (int y = 0; y < 3; ++y) {
      const unsigned char* row = Address(world, 0, y, bpp);
      // i / bpp turns a byte offset back into its column: with 8 bytes per pixel, byte 17 belongs
      // to column 2.
      for (int i = 0; i < 5 * bpp; ++i) ASSERT_EQ(row[i], 10 * y + i / bpp);
      for (int i = 5 * bpp; i < 5 * bpp + layout.padding; ++i) ASSERT_EQ(row[i], 0xEE);
    }
    if (layout.bottom_up) {
      EXPECT_GT(image.PixelAt(0, 0), image.PixelAt(0, 2));
    }

    // Same pixels in the opposite row order with wider rows, so a comparison of raw memory would
    // fail. Adding whole pixels of padding keeps the channels aligned.
    Image same(layout.depth, 5, 3, layout.padding + 4 * bpp, !layout.bottom_up);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) std::memcpy(same.PixelAt(x, y), image.PixelAt(x, y), bpp);
    EXPECT_TRUE(image.SamePixels(same));
    // One bit in the last byte of the last pixel, which a comparison that stops early would miss.
    static_cast<unsigned char*>(same.PixelAt(4, 2))[bpp - 1] ^= 1;
    EXPECT_FALSE(image.SamePixels(same));
  }
}

TEST(Image, RejectsPaddingThatMisalignsChannelsAndOutOfRangePixels) {
  // Two bytes would split a 4-byte float channel, as one byte would a 2-byte channel below.
  EXPECT_THROW(Image(Depth::kFloat, 2, 2, 2), std::invalid_argument);
  EXPECT_THROW(Image(Depth::k16, 2, 2, 1), std::invalid_argument);
  Image image(Depth::k8, 2, 2);
  EXPECT_THROW(image.PixelAt(2, 0), std::out_of_range);
  EXPECT_THROW(image.PixelAt(0, -1), std::out_of_range);
}

TEST(Image, WorldSuiteReportsEachDepthAndRefusesUnknownWorlds) {
  Host host;
  HostScope scope(host);
  SPBasicSuite* basic = host.MakeInData().pica_basicP;
  const void* suite = nullptr;
  ASSERT_EQ(basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite), kSPNoError);
  const auto* world_suite = static_cast<const PF_WorldSuite2*>(suite);

  for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
    Image image(depth, 3, 2, 0, true);
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    EXPECT_EQ(world_suite->PF_GetPixelFormat(image.world(), &format), PF_Err_NONE);
    EXPECT_EQ(format, FormatOf(depth));
  }

  PF_LayerDef stranger{};
  int not_an_image = 0;
  // A non-null host_ref that belongs to no image must still be refused.
  stranger.host_ref = &not_an_image;
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  EXPECT_NE(world_suite->PF_GetPixelFormat(&stranger, &format), PF_Err_NONE);
  const PF_LayerDef* gone = nullptr;
  PF_LayerDef copy;
  {
    Image image(Depth::k16, 1, 1);
    // The copy outlives its image, so its host_ref is stale while the PF_LayerDef itself can still
    // be read.
    copy = *image.world();
    gone = &copy;
  }
  EXPECT_NE(world_suite->PF_GetPixelFormat(gone, &format), PF_Err_NONE);
  EXPECT_EQ(format, PF_PixelFormat_INVALID);

  Image image(Depth::kFloat, 1, 1);
  // The injected error replaces the result even for a valid image, and format keeps its earlier
  // value.
  host.AddFault(Fault{HostCall::kGetPixelFormat, 0, Fault::kError, 42});
  EXPECT_EQ(world_suite->PF_GetPixelFormat(image.world(), &format), 42);
  EXPECT_EQ(format, PF_PixelFormat_INVALID);
  EXPECT_EQ(basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2), kSPNoError);
}

}  // namespace
}  // namespace headless
