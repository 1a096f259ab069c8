// Serves the embedded test site on loopback for the browser's policy checks,
// with the program's own serving code and page policy:
//
//   asset-site-server [--tampered]
//
// prints "asset site ready: http://127.0.0.1:<port>/" and serves until SIGTERM
// or SIGINT. --tampered serves the copy whose inline script differs by one
// space, under the original's hashes.

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "app/config.h"
#include "asset_site/asset_site.h"
#include "platform/bridge.h"
#include "runtime/runtime.h"

using namespace brindlex;

int main(int argc, char** argv) {
  const bool tampered = argc > 1 && std::strcmp(argv[1], "--tampered") == 0;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  testing::MixedSite mixed = testing::tampered_with_original_hashes();
  const platform::EmbeddedAssets& table = tampered ? mixed.table : testing::asset_site();

  runtime::Runtime rt{2, 1};
  rt.start();
  platform::Bridge bridge;
  auto started = bridge.start(
      rt.executor(), 0, [](platform::IpcRequest) -> boost::asio::awaitable<Result<records::Json>> {
        co_return Error{"no commands here"};
      });
  if (!started.ok()) {
    std::fprintf(stderr, "asset-site-server: %s\n", started.error().c_str());
    return 1;
  }
  bridge.set_assets(platform::embedded_assets(table, &app::content_security_policy));
  std::printf("asset site ready: %s/\n", bridge.origin().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  bridge.stop();
  rt.stop();
  return 0;
}
