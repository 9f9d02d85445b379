// The "http" plugin: a page's `fetch` made by the shell. "fetch" makes the request (the HTTP scope admits its
// address first), "fetch_send" answers with the response head once it has come, "fetch_read_body" with the next
// bytes of the body (at most 64 KiB; none at its end), "fetch_cancel" ends it. A request is a resource of its page,
// so a page that goes (a new document, a closed window) cancels its requests; a request that has failed or whose
// body has been read to its end is freed by the shell. Every redirect's target must pass the
// same scope as the first address.

#include <fmt/format.h>

#include "framework/plugins/plugin_routes.h"

namespace tovanta::framework {

namespace {

constexpr std::size_t kMaxChunk = 64 * 1024;

class FetchResource final : public Resource {
 public:
  FetchResource(std::shared_ptr<platform::HttpFetcher> fetcher, platform::FetchRequest request)
      : fetcher_(std::move(fetcher)), request_(std::move(request)) {}
  ~FetchResource() override {
    if (id_) fetcher_->cancel(*id_);
  }

  platform::HttpFetcher& fetcher() { return *fetcher_; }
  std::optional<platform::FetchId> id() const { return id_; }
  // The request, once: a request is sent at most one time.
  std::optional<platform::FetchRequest> take_request() { return std::exchange(request_, std::nullopt); }
  void sent(platform::FetchId id) { id_ = id; }

 private:
  std::shared_ptr<platform::HttpFetcher> fetcher_;
  std::optional<platform::FetchRequest> request_;
  std::optional<platform::FetchId> id_;
};

Result<platform::FetchRequest> client_config(const Json& args) {
  auto config = args.find("clientConfig");
  if (config == args.end() || !config->is_object()) return fail("missing field `clientConfig`");
  platform::FetchRequest request;
  auto url = json::field<std::string>(*config, "url");
  auto method = json::optional_field<std::string>(*config, "method");
  auto redirects = json::optional_field<unsigned>(*config, "maxRedirections");
  auto connect = json::optional_field<std::uint64_t>(*config, "connectTimeout");
  if (!url) return fail(url.error());
  if (!method) return fail(method.error());
  if (!redirects) return fail(redirects.error());
  if (!connect) return fail(connect.error());
  request.url = *url;
  request.method = method->value_or("GET");
  if (*redirects) request.max_redirections = **redirects;
  if (*connect) request.connect_timeout = std::chrono::milliseconds(**connect);
  if (auto headers = config->find("headers"); headers != config->end() && !headers->is_null()) {
    if (!headers->is_array()) return fail("invalid field `headers`: expected a list of name and value pairs");
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return fail("invalid field `headers`: expected a list of name and value pairs");
      }
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (auto data = config->find("data"); data != config->end() && !data->is_null()) {
    auto bytes = json::field<std::vector<std::uint8_t>>(*config, "data");
    if (!bytes) return fail(bytes.error());
    request.body.assign(bytes->begin(), bytes->end());
  }
  return request;
}

Result<std::shared_ptr<FetchResource>> request_of(FrameworkRouter& router, const CallContext& call, const Json& args) {
  auto rid = json::field<ResourceId>(args, "rid");
  if (!rid) return fail(rid.error());
  auto resource = router.resources().get(call.label, *rid);
  if (!resource) return fail(resource.error());
  auto request = std::dynamic_pointer_cast<FetchResource>(*resource);
  if (!request) return fail(fmt::format("resource id {} is not a request", *rid));
  return request;
}

Json head_json(const platform::FetchHead& head, ResourceId rid) {
  Json headers = Json::array();
  for (const auto& [name, value] : head.headers) headers.push_back({name, value});
  return Json{{"status", head.status},
              {"statusText", head.status_text},
              {"url", head.url},
              {"headers", std::move(headers)},
              {"rid", rid}};
}

// Carries a fetcher's answer, which comes on its own thread, to the page on the UI thread. Through the shell's
// queue, not the shell: an answer after the event loop has ended is dropped, never posted to a shell that is gone.
template <class T>
std::function<void(T)> on_ui(platform::AppHandle* app, std::function<void(T)> work) {
  return [post = app->ui_poster(), work = std::move(work)](T value) mutable {
    post([work = std::move(work), value = std::move(value)]() mutable { work(std::move(value)); });
  };
}

}  // namespace

void add_http_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                     const std::shared_ptr<PluginServices>& plugins) {
  FrameworkRouter* r = &router;  // the router owns these handlers, so it outlives them
  router.add("http", "fetch", [r, plugins](const CallContext& call, const Json& args) -> Result<Json> {
    auto request = client_config(args);
    if (!request) return fail(request.error());
    request->admit_redirect = [permissions = r->permissions(), label = call.label](std::string_view url) {
      return permissions->admit(label, permissions->origin(), {"plugin:http|fetch", {}, std::string(url)});
    };
    return r->resources().add(call.label, std::make_shared<FetchResource>(plugins->fetcher, std::move(*request)));
  });
  router.set_address_argument("http", "fetch", [](const Json& args) -> std::optional<std::string> {
    auto config = args.find("clientConfig");
    if (config == args.end() || !config->is_object()) return std::nullopt;
    auto url = config->find("url");
    if (url == config->end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
  });

  router.add_async(
      "http", "fetch_send", [r, framework](const CallContext& call, const Json& args, FrameworkReply reply) {
        auto request = request_of(*r, call, args);
        if (!request) return reply(fail(request.error()));
        auto outgoing = (*request)->take_request();
        if (!outgoing) return reply(fail("the request has already been sent"));
        const ResourceId rid = args["rid"].get<ResourceId>();
        auto answer = on_ui<Result<platform::FetchHead>>(
            framework->app, [r, label = call.label, reply = std::move(reply), rid](Result<platform::FetchHead> head) {
              if (!head) {
                (void)r->resources().close(label, rid);  // a failed request is over
                return reply(fail(head.error()));
              }
              reply(head_json(*head, rid));
            });
        (*request)->sent((*request)->fetcher().start(std::move(*outgoing), std::move(answer)));
      });

  router.add_async(
      "http", "fetch_read_body", [r, framework](const CallContext& call, const Json& args, FrameworkReply reply) {
        auto request = request_of(*r, call, args);
        if (!request) return reply(fail(request.error()));
        auto id = (*request)->id();
        if (!id) return reply(fail("the request has not been sent"));
        const ResourceId rid = args["rid"].get<ResourceId>();
        (*request)->fetcher().read(
            *id, kMaxChunk,
            on_ui<Result<std::string>>(framework->app,
                                       [r, label = call.label, rid, reply = std::move(reply)](Result<std::string> b) {
                                         // At the end of the body, or once it has failed, the request is over and
                                         // freed.
                                         if (!b || b->empty()) (void)r->resources().close(label, rid);
                                         if (!b) return reply(fail(b.error()));
                                         // Bytes go back as bytes, not as JSON numbers; none at the end of the body.
                                         reply(Json::binary(Json::binary_t::container_type(b->begin(), b->end())));
                                       }));
      });

  router.add("http", "fetch_cancel", [r](const CallContext& call, const Json& args) -> Result<Json> {
    auto request = request_of(*r, call, args);
    if (!request) return fail(request.error());
    if (auto id = (*request)->id()) (*request)->fetcher().cancel(*id);
    (void)r->resources().close(call.label, args["rid"].get<ResourceId>());
    return Json();
  });
}

}  // namespace tovanta::framework
