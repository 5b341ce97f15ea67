// The OpenFX plug-in's render of one picture through the test host, for the Python
// module's tests: reads W x H R, G, B, A pixels of 16 bits (rows top to bottom, native
// byte order) from IN, renders them with the plug-in at 16 bits (its white at 65535) and
// writes the result in the same layout to OUT.
//
//   ofx_render IN OUT WIDTH HEIGHT DISTANCE DIRECTION SPEED TILING_INDEX TIME FRAME_RATE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "session.h"

int main(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr, "usage: ofx_render IN OUT W H DISTANCE DIRECTION SPEED TILING TIME FPS\n");
    return 2;
  }
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  if (w < 1 || h < 1 || w > 4096 || h > 4096) return 2;
  const size_t row = static_cast<size_t>(w) * 4 * sizeof(uint16_t);
  std::vector<unsigned char> in(row * h);
  std::ifstream file(argv[1], std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(in.data()), static_cast<std::streamsize>(in.size()))) {
    return 3;
  }
  ofx_test::Scene scene;
  scene.depth = "OfxBitDepthShort";
  scene.distance = std::atof(argv[5]);
  scene.direction = std::atof(argv[6]);
  scene.speed = std::atof(argv[7]);
  scene.tiling = std::atoi(argv[8]);
  scene.time = std::atof(argv[9]);
  scene.frame_rate = std::atof(argv[10]);
  ofx_test::Picture src = ofx_test::Picture::Make(OfxRectI{0, 0, w, h}, scene.depth);
  // OpenFX's rows run bottom to top: row j from the top is y = h - 1 - j.
  for (int j = 0; j < h; ++j) std::memcpy(src.At(0, h - 1 - j), in.data() + row * j, row);
  ofx_test::Session session(scene);
  if (!session.ok()) return 4;
  const ofx_test::Picture out = session.Render(scene, src, OfxRectD{0, 0, double(w), double(h)});
  if (out.bounds.x2 - out.bounds.x1 != w || out.bounds.y2 - out.bounds.y1 != h) return 5;
  std::ofstream result(argv[2], std::ios::binary);
  for (int j = 0; j < h; ++j) {
    result.write(reinterpret_cast<const char*>(out.At(0, h - 1 - j)),
                 static_cast<std::streamsize>(row));
  }
  return result ? 0 : 6;
}
