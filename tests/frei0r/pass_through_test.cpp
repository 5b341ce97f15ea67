// An instance that could not get its scratch frame passes every frame through unchanged.
#include <gtest/gtest.h>

#include "frei0r_fixture.h"
#include "instance.h"

namespace {

TEST(Frei0rPassThroughTest, AnInstanceWithoutItsScratchFrameCopiesTheInput) {
  const frei0r_test::Frame in = frei0r_test::Pattern(6, 4);
  std::unique_ptr<frei0r_module::Instance> s = frei0r_module::MakeInstance(6, 4);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->renderable);
  // As MakeInstance leaves it when the allocation fails.
  s->renderable = false;
  s->source.clear();
  s->source.shrink_to_fit();
  frei0r_params::SetValue(s->values, frei0r_params::kDistance, 0.000025);

  frei0r_test::Frame out(6, 4);
  frei0r_module::Update(*s, 1.0, in.data(), out.data());
  EXPECT_EQ(out, in);
  frei0r_test::Frame in_place = in;
  frei0r_module::Update(*s, 1.0, in_place.data(), in_place.data());
  EXPECT_EQ(in_place, in);
}

TEST(Frei0rPassThroughTest, SizesBeyondTheEngineAreNotRendered) {
  // Made without their frames, which no test could allocate: only the decision is seen.
  for (const auto& [w, h] : {std::pair{frei0r_module::kMaxWidth + 1, 1u},
                             {1u, frei0r_module::kMaxHeight + 1},
                             {0u, 1u},
                             {1u, 0u}}) {
    std::unique_ptr<frei0r_module::Instance> s = frei0r_module::MakeInstance(w, h);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->renderable) << w << "x" << h;
    EXPECT_TRUE(s->source.empty());
  }
}

}  // namespace
