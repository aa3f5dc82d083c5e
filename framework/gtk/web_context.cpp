#include "framework/gtk/web_context.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <unordered_set>

#include "framework/gtk/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {

namespace {

using Serve = std::function<HttpResponse(const HttpRequest&)>;

// The address's path with query and fragment, still percent-encoded: what
// follows "scheme://host" in the request's address.
std::string request_path(const char* uri) {
  std::string_view text(uri ? uri : "");
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  const auto path_start = text.find_first_of("/?#", scheme_end + 3);
  if (path_start == std::string_view::npos) return "/";
  std::string path(text.substr(path_start));
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

HttpRequest copy_request(WebKitURISchemeRequest* request) {
  HttpRequest out;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  out.path = request_path(webkit_uri_scheme_request_get_uri(request));
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
  }
  return out;
}

// Main thread: hands the answer to WebKit and drops the request's reference.
void finish(WebKitURISchemeRequest* request, const HttpResponse& response) {
  auto body = read_body(response);
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, body.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
    return;
  }
  const auto length = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.mime.empty()) webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_set_content_length(headers, length);
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(request);
}

// Main thread: the requests still being served off it. A request the host
// closes on is answered with an error there, not left holding its reference.
void finish_closing(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the application is closing");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
  g_object_unref(request);
}

}  // namespace

struct WebContext::Scheme {
  Serve serve;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<MainGate> gate;
  // Main thread only; shared with the answers still on their way to it.
  std::shared_ptr<std::unordered_set<WebKitURISchemeRequest*>> in_flight =
      std::make_shared<std::unordered_set<WebKitURISchemeRequest*>>();

  ~Scheme() {
    for (auto* request : *in_flight) finish_closing(request);
    in_flight->clear();
  }

  // Main thread (WebKit calls scheme handlers there).
  static void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Scheme*>(data);
    g_object_ref(request);
    auto copied = copy_request(request);
    if (!self->runtime) {
      finish(request, self->serve(copied));
      return;
    }
    // Reading files and decompressing pages happen off the main thread; the
    // answer goes back to it. When the host has gone, the gate drops the
    // answer and the request was answered at the context's end.
    self->in_flight->insert(request);
    self->runtime->spawn_blocking([serve = self->serve, gate = self->gate, in_flight = self->in_flight, request,
                                   copied = std::move(copied)] {
      auto response = std::make_shared<HttpResponse>(serve(copied));
      gate->post([in_flight, request, response] {
        if (in_flight->erase(request) != 0) finish(request, *response);
      });
    });
  }
};

LocalOrigins gtk_local_origins() { return LocalOrigins{{}, {std::string(kAssetOrigin)}}; }

std::string page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("{}/{}", kPageOrigin, page);
}

Result<std::unique_ptr<WebContext>> WebContext::create(WebContextOptions options, std::shared_ptr<MainGate> gate) {
  if (!options.pages) return fail("the web context needs the page protocol");
  std::unique_ptr<WebContext> self(new WebContext());

  // Caches are released early so that an idle process stays small.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, options.memory_limit_mib);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);

  const auto data = options.data_directory.string();
  const auto cache = options.cache_directory.string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  self->context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                   "memory-pressure-settings", pressure, nullptr));
  g_object_unref(manager);
  webkit_memory_pressure_settings_free(pressure);

  auto pages = options.pages;
  self->pages_.reset(new Scheme{[pages](const HttpRequest& r) { return pages->serve(r); }, options.runtime, gate});
  auto assets = options.assets;
  self->assets_.reset(new Scheme{[assets](const HttpRequest& r) {
                                   if (assets) return assets->serve(r);
                                   HttpResponse refused;
                                   refused.status = 403;
                                   refused.mime = "text/plain";
                                   refused.body.emplace_back(std::string("asset access is not configured"));
                                   return refused;
                                 },
                                 options.runtime, gate});

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->context_);
  for (const auto& [scheme, handler] : {std::pair{kPageScheme, self->pages_.get()}, {kAssetScheme, self->assets_.get()}}) {
    const std::string name(scheme);
    webkit_web_context_register_uri_scheme(self->context_, name.c_str(), &Scheme::on_request, handler, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  gtk_log()->debug("web context with its profile in {}", data);
  return self;
}

WebContext::~WebContext() {
  // The requests still being served are answered while their context lives.
  pages_.reset();
  assets_.reset();
  if (context_) g_object_unref(context_);
}

}  // namespace parlavo::fw
