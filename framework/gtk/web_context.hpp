#pragma once
// The one web context and profile every window's view shares: the data
// folders, the memory settings, and the page and `asset` schemes answered by
// the framework's protocols.

#include <filesystem>
#include <memory>
#include <string_view>

#include "framework/core/runtime.hpp"
#include "framework/gtk/main_gate.hpp"
#include "framework/protocol/asset_protocol.hpp"
#include "framework/protocol/csp.hpp"
#include "framework/protocol/page_protocol.hpp"
#include "runtime/error.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace parlavo::fw {

// The schemes the pages are served under, and their origins.
inline constexpr std::string_view kPageScheme = "parlavo";
inline constexpr std::string_view kPageOrigin = "parlavo://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

// What the page policy must add for pages of this host: a page fetches a
// recording from the asset origin and plays it from a blob.
LocalOrigins gtk_local_origins();

// The address of a window's page: "/" and "src/overlay/index.html" become
// "parlavo://localhost/" and "parlavo://localhost/src/overlay/index.html".
std::string page_url(std::string_view page);

struct WebContextOptions {
  std::filesystem::path data_directory;   // the profile: local storage, cookies
  std::filesystem::path cache_directory;
  std::shared_ptr<const PageProtocol> pages;
  std::shared_ptr<const AssetProtocol> assets;  // null: every asset request is refused
  // Serves requests off the main thread when set; inline otherwise.
  std::shared_ptr<Runtime> runtime;
  // Memory limit of the web process in MiB, under which WebKit frees caches.
  unsigned memory_limit_mib = 64;
};

class WebContext {
 public:
  // Main thread; GTK is initialised.
  static Result<std::unique_ptr<WebContext>> create(WebContextOptions options, std::shared_ptr<MainGate> gate);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }

  struct Scheme;  // one registered scheme and what answers it

 private:
  WebContext() = default;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<Scheme> pages_, assets_;
};

}  // namespace parlavo::fw
