#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "platform/gl_probe.h"

namespace brindlex::platform {
namespace {

// Renderer strings as drivers report them: the CPU's renderers, and GPUs
// (real and virtual ones with a host GPU behind them) whose names share
// words with them.
TEST(GlProbe, SoftwareRenderersAreToldFromGpus) {
  struct Case {
    std::string_view renderer;
    bool software;
  };
  for (const Case& c : {
           Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
           Case{"softpipe", true},
           Case{"Software Rasterizer", true},
           Case{"D3D12 (Microsoft Basic Render Driver)", true},
           Case{"Google SwiftShader", true},
           Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
           Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
           Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
           Case{"virgl (Intel(R) UHD Graphics 630)", false},
           Case{"SVGA3D; build: RELEASE;  LLVM;", false},
       })
    EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

// The variable decides without asking the display; anything else is the
// display's answer (here: no display at all, so no GL, so off).
TEST(GlProbe, TheVariableForcesCompositingEitherWay) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  ::setenv("DISPLAY", ":65000", 1);
  ::setenv("BRINDLEX_COMPOSITING", "on", 1);
  EXPECT_EQ(choose_compositing(), Compositing::kOn);
  ::setenv("BRINDLEX_COMPOSITING", "OFF", 1);
  EXPECT_EQ(choose_compositing(), Compositing::kOff);
  ::setenv("BRINDLEX_COMPOSITING", "auto", 1);
  EXPECT_EQ(choose_compositing(), Compositing::kOff);
  ::unsetenv("BRINDLEX_COMPOSITING");
  EXPECT_EQ(choose_compositing(), Compositing::kOff);
  if (display)
    ::setenv("DISPLAY", saved.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace brindlex::platform
