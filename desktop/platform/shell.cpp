// The Linux window shell: GtkApplication, the one hidden window with its web
// view, the two custom schemes, the call channel, the navigation guard and the
// page-load hook. GTK and WebKit are touched on the main thread only.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "core/config.hpp"
#include "core/process.hpp"
#include "desktop/app.hpp"
#include "desktop/command_line.hpp"
#include "desktop/commands.hpp"
#include "desktop/context.hpp"
#include "desktop/early_load.hpp"
#include "desktop/lib.hpp"
#include "desktop/menu.hpp"
#include "desktop/platform/asset_scope.hpp"
#include "desktop/platform/backdrop.hpp"
#include "desktop/platform/icon.hpp"
#include "desktop/platform/plugins.hpp"
#include "desktop/platform/rendering.hpp"
#include "desktop/startup.hpp"

namespace velmo_app_lib {

namespace {

using bridge::ordered_json;

constexpr size_t kContextStack = 8 * 1024 * 1024;
constexpr guint kShowFallbackSeconds = 5;
// How long quitting waits for the last commit and the git commands under way
// before it ends them.
constexpr std::chrono::seconds kQuitWait{5};
// How often the web process measures its own memory against its limit. Each
// measure reads the whole of its /proc/self/smaps, about a thousand reads; at
// WebKit's 30 s that is a steady share of what an idle window costs, while
// one page of tasks grows its memory slowly.
constexpr double kMemoryPollSeconds = 120;

// The web context of the window: WebKit's own but for the memory poll, which
// only a context made with it can carry.
WebKitWebContext* new_web_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  auto* web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return web;
}

// Runs `job` on the main thread: at once when called there, else from the
// main loop.
void on_main(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class Shell;

class MainWindow final : public Window {
 public:
  explicit MainWindow(Shell& shell) : shell_(shell) {}
  std::string label() const override { return "main"; }
  velmo_core::Status show() override;
  bool visible() const override;
  velmo_core::Status start_dragging() override;
  velmo_core::Status focus() override;
  velmo_core::Status unminimize() override;
  bool focused() const override;
  bool minimized() const override;
  GtkWindow* gtk() const override;

 private:
  Shell& shell_;
};

class Shell final : public App {
 public:
  explicit Shell(context::Context ctx, bool automation)
      : context_(std::move(ctx)), automation_(automation), main_window_(*this) {}

  Window* window(std::string_view label) override {
    return (label == "main" && window_) ? &main_window_ : nullptr;
  }

  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (!listeners().heard(event)) return;
    std::string script = fmt::format("window.__velmoEvent && window.__velmoEvent({}, {})",
                                     nlohmann::json(event).dump(),
                                     payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    on_main([this, script] {
      if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void allow_assets(const std::filesystem::path& dir) override { assets_.allow(dir); }
  void post(std::function<void()> job) override { on_main(std::move(job)); }
  const context::Context& context() const override { return context_; }

  int run(int argc, char** argv);

  GtkWidget* gtk_window() const { return window_; }

 private:
  void create_window();
  void raise();
  void add_shortcuts_item(WebKitContextMenu* menu);
  void install_menu();
  void choose(const menu::Item& item);
  void setup();
  void on_call(JSCValue* value, WebKitScriptMessageReply* reply);
  void serve_app(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request);

  // The first launch creates the window; a later launch of the program
  // reaches this one instead and brings the window up.
  static void activate(GtkApplication*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    if (shell->window_) {
      shell->raise();
    } else {
      shell->create_window();
    }
  }

  context::Context context_;
  bool automation_;
  MainWindow main_window_;
  platform::AssetScope assets_;
  bridge::States states_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

velmo_core::Status MainWindow::show() {
  GtkWidget* w = shell_.gtk_window();
  if (!w) return velmo_core::fail(velmo_core::Error::other("window not found"));
  gtk_widget_show(w);
  gtk_window_present(GTK_WINDOW(w));
  return {};
}

velmo_core::Status MainWindow::start_dragging() {
  GtkWidget* w = shell_.gtk_window();
  if (!w) return velmo_core::fail(velmo_core::Error::other("window not found"));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(w)));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return {};
}

bool MainWindow::visible() const {
  GtkWidget* w = shell_.gtk_window();
  return w && gtk_widget_get_visible(w);
}

velmo_core::Status MainWindow::focus() {
  GtkWidget* w = shell_.gtk_window();
  if (!w) return velmo_core::fail(velmo_core::Error::other("window not found"));
  gtk_window_present(GTK_WINDOW(w));
  return {};
}

velmo_core::Status MainWindow::unminimize() {
  GtkWidget* w = shell_.gtk_window();
  if (!w) return velmo_core::fail(velmo_core::Error::other("window not found"));
  gtk_window_deiconify(GTK_WINDOW(w));
  return {};
}

bool MainWindow::focused() const {
  GtkWidget* w = shell_.gtk_window();
  return w && gtk_window_is_active(GTK_WINDOW(w));
}

bool MainWindow::minimized() const {
  GtkWidget* w = shell_.gtk_window();
  GdkWindow* gdk = w ? gtk_widget_get_window(w) : nullptr;
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

GtkWindow* MainWindow::gtk() const {
  GtkWidget* w = shell_.gtk_window();
  return w ? GTK_WINDOW(w) : nullptr;
}

// The part of a URL after "{origin}", up to a query or fragment; nothing when
// the URL is not below that origin.
std::optional<std::string> path_below(std::string_view url, std::string_view origin) {
  std::string text = lib::normalize_url(url);
  if (!text.starts_with(origin) || text.size() <= origin.size() || text[origin.size()] != '/') return std::nullopt;
  std::string rest = text.substr(origin.size());
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
  return rest;
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_with(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const char* mime,
                 const std::string* csp) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void Shell::serve_app(WebKitURISchemeRequest* request) {
  auto path = path_below(webkit_uri_scheme_request_get_uri(request), context::kOrigin);
  std::optional<context::File> file;
  if (path) file = context::file(*path);
  if (!file) return finish_not_found(request);
  auto* bytes_owner = new std::string(std::move(file->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(bytes_owner->data(), bytes_owner->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_with(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), file->mime.c_str(),
              &context_.content_security_policy);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Shell::serve_asset(WebKitURISchemeRequest* request) {
  // Only our own page may read the disk through this scheme.
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (webkit_uri_scheme_request_get_web_view(request) != view_ || !page || !lib::allowed_navigation(page))
    return finish_not_found(request);
  auto path = path_below(webkit_uri_scheme_request_get_uri(request), context::kAssetOrigin);
  if (!path) return finish_not_found(request);
  auto resolved = assets_.resolve(*path);
  if (!resolved) return finish_not_found(request);
  GFile* file = g_file_new_for_path(resolved->c_str());
  GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
  GFileInfo* info = stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)
                           : nullptr;
  if (!stream || !info) {
    if (stream) g_object_unref(stream);
    g_object_unref(file);
    return finish_not_found(request);
  }
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(resolved->c_str(), nullptr, 0, &uncertain);
  gchar* mime = g_content_type_get_mime_type(type);
  finish_with(request, G_INPUT_STREAM(stream), g_file_info_get_size(info), mime ? mime : "application/octet-stream",
              nullptr);
  g_free(mime);
  g_free(type);
  g_object_unref(info);
  g_object_unref(stream);
  g_object_unref(file);
}

void Shell::on_call(JSCValue* value, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  bridge::Call call;
  call.app = this;
  call.window = &main_window_;
  call.states = &states_;
  call.respond = [reply, js](bridge::Answer answer) {
    ordered_json envelope = answer.ok ? ordered_json{{"ok", true}, {"value", std::move(answer.value)}}
                                      : ordered_json{{"ok", false}, {"error", std::move(answer.value)}};
    std::string text = bridge::to_text(envelope);
    on_main([reply, js, text] {
      JSCValue* result = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  std::string message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  lib::receive(std::move(message), page ? page : "", std::move(call));
}

void Shell::create_window() {
  // Kept for the life of the process, as WebKit's default context would be.
  WebKitWebContext* web = new_web_context();
  webkit_web_context_register_uri_scheme(
      web, std::string(context::kScheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Shell*>(self)->serve_app(r); }, this, nullptr);
  webkit_web_context_register_uri_scheme(
      web, std::string(context::kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Shell*>(self)->serve_asset(r); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(context::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(context::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(context::kAssetScheme).c_str());

  if (automation_) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "Velmo");
                       webkit_application_info_set_version(info, 0, 2, 6);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                          return static_cast<Shell*>(s)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::velmo",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<Shell*>(self)->on_call(value, reply);
                     return TRUE;
                   }),
                   this);

  const bool gpu = platform::has_render_node();
  platform::tell_painting(content, gpu);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  platform::choose_acceleration(settings, gpu);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  startup::mark("native: web view made");

  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri && lib::allowed_navigation(uri)) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_STARTED) {
                       // A new page has subscribed to nothing yet.
                       static_cast<Shell*>(self)->listeners().clear();
                       startup::mark("webview: page load started");
                     }
                     if (event == WEBKIT_LOAD_FINISHED) startup::mark("webview: page load finished");
                   }),
                   this);

  const auto& cfg = context_.window;
  window_ = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window_), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg.width, cfg.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), cfg.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window_), cfg.resizable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), cfg.focus);
  GdkPixbuf* icon = platform::default_icon();
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  g_object_unref(icon);

  platform::dress(window_, view_, cfg.transparent);

  // The page sees each key before the application's accelerators, as it
  // would before a menu's key equivalents: Ctrl+W closes a tab there, and
  // closes the window only when the page leaves the key alone. WebKit sends
  // a key the page did not take through the window again, and then the web
  // view passes it on, so the second round reaches the accelerators.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* key, gpointer) -> gboolean {
                     if (gtk_window_propagate_key_event(GTK_WINDOW(w), key)) return TRUE;
                     gtk_window_activate_key(GTK_WINDOW(w), key);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self) -> gboolean {
                     static_cast<Shell*>(self)->add_shortcuts_item(menu);
                     return FALSE;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                   }),
                   this);

  // Setup comes before the page starts loading, so the asset scope and the
  // application handle are in place before the page can call anything.
  setup();
  webkit_web_view_load_uri(view_, std::string(context::kEntry).c_str());
}

void Shell::raise() {
  (void)main_window_.unminimize();
  (void)main_window_.show();
}

void Shell::choose(const menu::Item& item) {
  GtkWindow* w = main_window_.gtk();
  switch (item.action) {
    case menu::Action::quit:
      g_application_quit(G_APPLICATION(app_));
      break;
    case menu::Action::close_window:
      if (w) gtk_window_close(w);
      break;
    case menu::Action::full_screen:
      if (w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
          gtk_window_unfullscreen(w);
        } else {
          gtk_window_fullscreen(w);
        }
      }
      break;
    case menu::Action::minimize:
      if (w) gtk_window_iconify(w);
      break;
    case menu::Action::page:
      menu::on_event(*this, item.id);
      break;
  }
}

void Shell::install_menu() {
  struct Chosen {
    Shell* shell;
    const menu::Item* item;
  };
  for (const auto& item : menu::build()) {
    std::string name(item.id);
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          const auto* chosen = static_cast<const Chosen*>(data);
          chosen->shell->choose(*chosen->item);
        }),
        new Chosen{this, &item}, [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
    if (!item.keys.empty()) {
      std::string keys(item.keys);
      const gchar* accels[] = {keys.c_str(), nullptr};
      gtk_application_set_accels_for_action(app_, ("app." + name).c_str(), accels);
    }
  }
}

void Shell::add_shortcuts_item(WebKitContextMenu* menu) {
  // Moving about in history or reloading would leave the board's one page.
  for (GList* it = webkit_context_menu_get_items(menu); it;) {
    auto* entry = static_cast<WebKitContextMenuItem*>(it->data);
    it = it->next;
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, entry);
        break;
      default:
        break;
    }
  }
  GAction* hotkeys = g_action_map_lookup_action(G_ACTION_MAP(app_), "hotkeys");
  if (!hotkeys) return;
  if (webkit_context_menu_get_n_items(menu) > 0)
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(hotkeys, "Shortcuts", nullptr));
}

void Shell::setup() {
  startup::mark("native: setup");
  auto config = velmo_core::config::Config::load(velmo_core::config::config_path());
  if (config && config->repo) commands::allow_assets_in(*this, *config->repo);
  states_.commits.set_app(this);
  // The page asks for its first folder only once its script runs; the load
  // starts now, beside the web view's start.
  if (config && config->repo) early_load::start(states_.commits);
  // The safety net: shows the window if the front end has not asked by then.
  // A window already shown is left as it is.
  g_timeout_add_seconds(kShowFallbackSeconds, [](gpointer self) -> gboolean {
    lib::show_fallback(*static_cast<Shell*>(self));
    return G_SOURCE_REMOVE;
  }, this);
}

int Shell::run(int, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "error while running Velmo: cannot open display %s\n", display ? display : "(none)");
    return 1;
  }
  startup::mark("native: gtk ready");
  // One instance per session: a second launch brings this window up.
  app_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<Shell*>(self)->install_menu();
                   }),
                   this);
  g_signal_connect(app_, "activate", G_CALLBACK(activate), this);
  // However the run ends (Quit, the window closed, a signal), what the commit
  // worker still holds is committed, and every git command still running
  // ends, before the process goes: nothing of ours writes into the repository
  // once the window is gone, and a git that hangs cannot hold the quit.
  g_signal_connect(app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                     const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
                     commands::commit_queued(static_cast<Shell*>(self)->states_.commits, deadline);
                     velmo_core::process::end_runs(deadline);
                   }),
                   this);
  // A logout, `kill` or Ctrl+C quits as the menu's Quit does.
  for (int signal : {SIGTERM, SIGINT})
    g_unix_signal_add(signal, [](gpointer app) -> gboolean {
      g_application_quit(G_APPLICATION(app));
      return G_SOURCE_CONTINUE;
    }, app_);
  // GApplication does not know our own flags; it gets the program name only.
  char* args[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app_), 1, args);
  return status;
}

struct ContextJob {
  context::Context context;
  bool ok = false;
};

}  // namespace

int run(int argc, char** argv) {
  // Answered before any display is opened: they must work from a terminal without one.
  if (auto done = command_line::answer_velmo(argc, argv, std::cout, std::cerr)) return *done;
  startup::begin();
  startup::mark("native: run() entered");

  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  if (const char* env = std::getenv("VELMO_AUTOMATION"); env && std::strcmp(env, "1") == 0) automation = true;
  // A driven run has no person to answer dialogs; its test queues the answers.
  if (const char* queue = std::getenv("VELMO_DIALOG_ANSWERS"); automation && queue && *queue)
    plugins::answer_dialogs_from(queue);

  // The configuration is built on a thread of its own with a roomy stack.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<ContextJob*>(p);
        j->context = context::build();
        j->ok = true;
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!job.ok) {
    std::fprintf(stderr, "failed to build the generated application context\n");
    return 101;
  }

  // Detached threads may still use the shell at exit, so it is never freed.
  auto* shell = new Shell(std::move(job.context), automation);
  return shell->run(argc, argv);
}

}  // namespace velmo_app_lib
