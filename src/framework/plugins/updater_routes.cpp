// The "updater" plugin: "check" reads the update manifest from the configured endpoint and answers null or the
// offered update (held by the page as a resource); "download_and_install" downloads it, reporting "Started",
// "Progress" and "Finished" over the page's channel, verifies its minisign signature with the configured public key
// and that its trusted comment names the offered version, and only then puts it in place of the running executable.
// Bytes that fail verification are dropped. Manifest and executable come over https unless from this machine.

#include <fmt/format.h>

#include <mutex>

#include "core/thread.h"
#include "framework/plugins/plugin_routes.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/update_manifest.h"
#include "updater/update_trust.h"

namespace tovanta::framework {

namespace {

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

class UpdateResource final : public Resource {
 public:
  explicit UpdateResource(updater::UpdateOffer offer) : offer(std::move(offer)) {}
  const updater::UpdateOffer offer;
  bool started = false;
};

// One whole response read on the fetcher's thread: `on_head` once it has come (its error fails the download),
// `on_chunk` for every piece, then `done` with the body, or the first failure.
struct Download : std::enable_shared_from_this<Download> {
  // Not owned: the fetcher holds this download's callbacks and runs them on its own thread, which ends before the
  // fetcher does. Owned here, the last callback the fetcher dropped could end the fetcher on that very thread.
  platform::HttpFetcher* fetcher = nullptr;
  std::size_t max_bytes = 0;
  std::function<Status(const platform::FetchHead&)> on_head;
  std::function<void(std::size_t)> on_chunk;
  std::function<void(Result<std::string>)> done;
  std::string body;

  void start(platform::FetchRequest request) {
    // The head may come before start() has returned the id, so the callbacks wait for it.
    std::lock_guard lock(id_mutex_);
    id_ = fetcher->start(std::move(request), [self = shared_from_this()](Result<platform::FetchHead> head) {
      if (!head) return self->done(fail(head.error()));
      if (head->status < 200 || head->status > 299) {
        self->fetcher->cancel(self->id());
        return self->done(fail(fmt::format("the server answered with status {}", head->status)));
      }
      if (self->on_head) {
        if (auto accepted = self->on_head(*head); !accepted) {
          self->fetcher->cancel(self->id());
          return self->done(fail(accepted.error()));
        }
      }
      self->next();
    });
  }

  platform::FetchId id() {
    std::lock_guard lock(id_mutex_);
    return id_;
  }

  void next() {
    fetcher->read(id(), 256 * 1024, [self = shared_from_this()](Result<std::string> chunk) {
      if (!chunk) return self->done(fail(chunk.error()));
      if (chunk->empty()) {
        self->fetcher->cancel(self->id());
        return self->done(std::move(self->body));
      }
      if (chunk->size() > self->max_bytes - self->body.size()) {
        self->fetcher->cancel(self->id());
        return self->done(fail(fmt::format("the response exceeds {} bytes", self->max_bytes)));
      }
      self->body += *chunk;
      if (self->on_chunk) self->on_chunk(chunk->size());
      self->next();
    });
  }

 private:
  std::mutex id_mutex_;
  platform::FetchId id_ = 0;
};

std::optional<std::uint64_t> content_length(const platform::FetchHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (name.size() != 14 || !std::equal(name.begin(), name.end(), "content-length", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      continue;
    }
    try {
      return std::stoull(value);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Work for the UI thread from the fetcher's or the install thread, through the shell's queue: dropped once the
// event loop has ended, never posted to a shell that is gone.
using UiPost = std::function<bool(std::function<void()>)>;
void post(const UiPost& app, std::function<void()> work) { app(std::move(work)); }

// Tries the endpoints in order; the first that answers a readable manifest decides.
void check_endpoints(std::shared_ptr<PluginServices> plugins, UiPost app, std::size_t index, std::string last_error,
                     std::function<void(Result<std::optional<updater::UpdateOffer>>)> answer) {
  const auto& settings = plugins->updater;
  if (index >= settings.endpoints.size()) {
    return post(app, [answer, last_error] {
      answer(fail(last_error.empty() ? std::string("no update endpoint is configured") : last_error));
    });
  }
  if (auto secure = updater::check_update_address(settings.endpoints[index], "the update manifest"); !secure) {
    return check_endpoints(plugins, app, index + 1, secure.error(), std::move(answer));
  }
  auto download = std::make_shared<Download>();
  download->fetcher = plugins->fetcher.get();
  download->max_bytes = kMaxManifestBytes;
  download->done = [plugins, app, index, answer](Result<std::string> body) {
    const auto& settings = plugins->updater;
    Result<std::optional<updater::UpdateOffer>> offer = fail(std::string());
    if (!body) {
      offer = fail(fmt::format("could not fetch the update manifest: {}", body.error()));
    } else if (auto manifest = parse_json(*body); !manifest) {
      offer = fail(fmt::format("the update manifest is invalid: {}", manifest.error()));
    } else {
      offer = updater::offer_from_manifest(*manifest, settings.current_version, settings.platform);
    }
    if (!offer && index + 1 < settings.endpoints.size()) {
      return check_endpoints(plugins, app, index + 1, offer.error(), answer);
    }
    post(app, [answer, offer = std::move(offer)] { answer(offer); });
  };
  platform::FetchRequest request;
  request.url = settings.endpoints[index];
  request.headers = {{"Accept", "application/json"}};
  download->start(std::move(request));
}

Json event(std::string_view name, Json data = nullptr) {
  Json message = {{"event", name}};
  if (!data.is_null()) message["data"] = std::move(data);
  return message;
}

}  // namespace

void add_updater_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework,
                        const std::shared_ptr<PluginServices>& plugins) {
  FrameworkRouter* r = &router;  // the router owns these handlers, so it outlives them
  router.add_async(
      "updater", "check", [r, framework, plugins](const CallContext& call, const Json&, FrameworkReply reply) {
        check_endpoints(plugins, framework->app->ui_poster(), 0, {},
                        [r, label = call.label, reply = std::move(reply), current = plugins->updater.current_version](
                            Result<std::optional<updater::UpdateOffer>> offer) {
                          if (!offer) return reply(fail(offer.error()));
                          if (!*offer) return reply(Json());
                          Json update = {{"version", (*offer)->version},
                                         {"currentVersion", current},
                                         {"body", (*offer)->body},
                                         {"date", (*offer)->date ? Json(*(*offer)->date) : Json()}};
                          update["rid"] =
                              r->resources().add(label, std::make_shared<UpdateResource>(std::move(**offer)));
                          reply(std::move(update));
                        });
      });

  router.add_async(
      "updater", "download_and_install",
      [r, framework, plugins](const CallContext& call, const Json& args, FrameworkReply reply) {
        auto rid = json::field<ResourceId>(args, "rid");
        if (!rid) return reply(fail(rid.error()));
        auto resource = r->resources().get(call.label, *rid);
        if (!resource) return reply(fail(resource.error()));
        auto update = std::dynamic_pointer_cast<UpdateResource>(*resource);
        if (!update) return reply(fail(fmt::format("resource id {} is not an update", *rid)));
        auto channel = r->channel(call.label, args.contains("onEvent") ? args["onEvent"] : Json());
        if (!channel) return reply(fail(channel.error()));
        if (update->started) return reply(fail("the update is already being installed"));
        if (auto secure = updater::check_update_address(update->offer.url, "the update"); !secure) {
          return reply(fail(secure.error()));
        }
        update->started = true;

        auto app = framework->app->ui_poster();
        auto events = std::make_shared<PageChannel>(*channel);
        auto download = std::make_shared<Download>();
        download->fetcher = plugins->fetcher.get();
        download->max_bytes = plugins->updater.max_download_bytes;
        download->on_head = [app, events](const platform::FetchHead& head) -> Status {
          const auto length = content_length(head);
          post(app, [events, length] {
            events->send(event("Started", {{"contentLength", length ? Json(*length) : Json()}}));
          });
          return {};
        };
        download->on_chunk = [app, events](std::size_t length) {
          post(app, [events, length] { events->send(event("Progress", {{"chunkLength", length}})); });
        };
        download->done = [app, events, plugins, update, reply = std::move(reply)](Result<std::string> bytes) mutable {
          auto finish = [app, reply = std::move(reply), update](Status outcome) mutable {
            post(app, [reply = std::move(reply), update, outcome = std::move(outcome)] {
              update->started = false;
              if (!outcome) return reply(fail(outcome.error()));
              reply(Json());
            });
          };
          if (!bytes) return finish(fail(fmt::format("could not download the update: {}", bytes.error())));
          post(app, [events] { events->send(event("Finished")); });
          // Hashing, checking and writing a whole executable stays off the fetcher's thread and the UI thread, on a
          // thread joined before the application ends.
          auto started =
              plugins->threads->start("update install", [plugins, update, bytes = std::move(*bytes), finish]() mutable {
                const auto& settings = plugins->updater;
                auto verified = updater::verify_minisign(settings.pubkey, update->offer.signature, bytes);
                if (verified) verified = updater::check_signed_version(update->offer.signature, update->offer.version);
                if (!verified) {
                  return finish(fail(fmt::format("update signature verification failed: {}", verified.error())));
                }
                auto executable = settings.executable ? settings.executable() : std::nullopt;
                if (!executable) {
                  return finish(
                      fail("Installing updates does not apply to this installation: "
                           "the running executable cannot be found"));
                }
                finish(updater::install_executable(*executable, bytes));
              });
          if (!started) return finish(fail(started.error()));
        };
        platform::FetchRequest request;
        request.url = update->offer.url;
        download->start(std::move(request));
      });

  // The page API downloads and installs in one step.
  for (const char* command : {"download", "install"}) router.add_unsupported("updater", command);
}

}  // namespace tovanta::framework
