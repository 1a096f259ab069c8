/*
 * Decides whether web pages are composited through GL by asking the display's driver for its
 * renderer name. choose_compositing() looks at the environment first; without a forced choice it
 * opens a separate X connection, brings up EGL on it and reads the name from a small context. A
 * failure at one of these steps arrives as no renderer and counts as off, the same as a software
 * renderer.
 */
#include "platform/gl_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "platform/log.h"

// (last: the X headers define macros such as None and Status)
#include <X11/Xlib.h>

namespace brindlex::platform {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER, the same in every GL

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A context on `dpy`, current on no surface or on a 1x1 pbuffer; the
// renderer it reports.
std::optional<std::string> renderer_of(EGLDisplay dpy) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                   EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  // eglChooseConfig() also succeeds when nothing matches, so the count is tested as well.
  if (!eglChooseConfig(dpy, config_attribs, &config, 1, &found) || found < 1) return std::nullopt;
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  const EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(dpy, config, pbuffer_attribs);
  std::optional<std::string> out;
  if (surface != EGL_NO_SURFACE && eglMakeCurrent(dpy, surface, surface, context)) {
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* text = get_string ? get_string(kGlRenderer) : nullptr;
    // The text belongs to GL, so it is copied while the context is still current.
    if (text) out = std::string(reinterpret_cast<const char*>(text));
    // Released first, because EGL puts off destroying a surface or context that is still current.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(dpy, surface);
  eglDestroyContext(dpy, context);
  return out;
}

}  // namespace

std::optional<std::string> display_gl_renderer(const std::string& display) {
  // A connection of its own: the EGL display made on it is not the one the
  // web views use, so ending it here leaves theirs alone.
  Display* x = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!x) return std::nullopt;
  std::optional<std::string> out;
  EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
  EGLint major = 0, minor = 0;
  if (dpy != EGL_NO_DISPLAY && eglInitialize(dpy, &major, &minor)) {
    out = renderer_of(dpy);
    eglTerminate(dpy);
  }
  // The X connection is closed last, since the EGL display was made on it.
  eglReleaseThread();
  XCloseDisplay(x);
  return out;
}

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 7> kSoftware = {
      "llvmpipe",    "softpipe",           "swrast", "lavapipe", "software",
      "swiftshader", "basic render driver"};
  // Matched as a lower-case substring, so "Google SwiftShader" is found through "swiftshader" and
  // version text around the name does no harm.
  const std::string text = lower(renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view s) { return text.find(s) != std::string::npos; });
}

Compositing choose_compositing() {
  if (const char* forced = std::getenv("BRINDLEX_COMPOSITING")) {
    // Case does not matter, so "ON" forces it too. An empty value and "auto" go on to the probe
    // silently; other text does so after a warning.
    const std::string v = lower(forced);
    if (v == "on") return Compositing::kOn;
    if (v == "off") return Compositing::kOff;
    if (!v.empty() && v != "auto")
      logger(kAppTarget).warn("BRINDLEX_COMPOSITING={} is neither on nor off: ignored", forced);
  }
  const auto renderer = display_gl_renderer();
  const bool on = renderer && !is_software_renderer(*renderer);
  logger(kAppTarget)
      .info("GL renderer: {}; page compositing {}", renderer.value_or("none"), on ? "on" : "off");
  return on ? Compositing::kOn : Compositing::kOff;
}

}  // namespace brindlex::platform
