#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindlex::platform {

// The renderer string of the GL the display offers (GL_RENDERER of an
// OpenGL ES context made through EGL on a connection of its own to the X
// display `display`, the default one when empty); none when no context
// could be made there. Runs once per call and leaves nothing behind.
std::optional<std::string> display_gl_renderer(const std::string& display = {});

// Whether a GL renderer string names a renderer that draws on the CPU
// (Mesa's llvmpipe and softpipe, a software rasterizer and the like).
bool is_software_renderer(std::string_view renderer);

// How the web views composite their pages: through GL (`on`) or not
// (`off`). Decided once, when the first window opens.
enum class Compositing { kOn, kOff };

// The choice for this machine: BRINDLEX_COMPOSITING=on or off forces it;
// otherwise (unset, or auto) on where a GPU renders and off where the GL is software or
// missing (a virtual machine, a remote desktop, a virtual display), since
// compositing there runs the page through the CPU's GL at several cores
// for every key and click. The renderer that decided is logged.
Compositing choose_compositing();

}  // namespace brindlex::platform
