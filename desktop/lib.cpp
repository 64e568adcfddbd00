/*
 * Routes each call from the web page to its native handler. receive takes the command name from
 * the message, and for a command that runs on a worker it parses the message on a worker too.
 * read_call checks the JSON, the page's origin and, for plugin commands, the app's grant, then
 * fills in the call's name and arguments. dispatch finds the name by binary search in one of two
 * name-sorted tables. It runs a main-thread command at once and spawns any other onto a worker
 * that answers through the call's responder.
 */
#include "desktop/lib.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "desktop/commands.hpp"
#include "desktop/commands_outside.hpp"
#include "desktop/commands_repo.hpp"
#include "desktop/commands_undo.hpp"
#include "desktop/context.hpp"
#include "desktop/early_load.hpp"
#include "desktop/first_run.hpp"
#include "desktop/folders.hpp"
#include "desktop/network.hpp"
#include "desktop/pages.hpp"
#include "desktop/platform/plugins.hpp"
#include "desktop/runtime.hpp"
#include "desktop/trace.hpp"
#include "desktop/updater.hpp"

namespace velmo_app_lib::lib {

namespace p = bridge::param;

namespace {

// Short names for the table lines. dispatch runs `main_thread` commands in place and spawns the
// rest, treating `task` and `blocking` alike; receive also reads the call of either kind on a
// worker.
constexpr Runs main_thread = Runs::main_thread;
constexpr Runs task = Runs::task;
constexpr Runs blocking = Runs::task_blocking;

// Answers once the file manager was asked, so that its failure reaches the
// page, without holding the window up while a file manager starts.
bridge::Answer reveal(const bridge::Call& call) {
  // A missing or non-text path is answered at once, before the file manager is asked.
  auto path = bridge::read(p::Text{"path"}, call);
  if (!path) return bridge::Answer::failure(std::move(path.error()));
  // The callback holds its own copy of the responder, since it may run after this function has
  // returned. It answers null on success and the error's text otherwise.
  commands::reveal_folder(*path, [respond = call.respond](velmo_core::Status s) {
    respond(s ? bridge::Answer::success(nullptr) : bridge::Answer::failure(s.error().text));
  });
  // dispatch sends an answer only when its `later` flag is unset; the callback above sends the
  // real one.
  return bridge::Answer::deferred();
}

// find searches this table with lower_bound and byte-wise <, so a line out of order can make its
// command, or a neighbour, answer "not found". Place a new line by byte order, where an underscore
// sorts before every lowercase letter, as "move_to_folder" before "move_to_page" and "network_up"
// before "new_folder".
std::vector<Route> table() {
  // One line per command, sorted by name. A line without a handler is a
  // command not built yet.
  std::vector<Route> t = {
      {"add_asset", main_thread, bridge::binding(commands::add_asset, p::Text{"path"}, p::Text{"id"}, p::Text{"filename"}, p::ByteList{"bytes"}, p::CommitsState{})},
      {"add_page", main_thread, bridge::binding(pages::add_page, p::Text{"path"})},
      {"app_ready", main_thread, bridge::binding(commands::app_ready, p::CallerWindow{})},
      {"choose_repo", main_thread,
       bridge::binding(first_run::choose_repo, p::AppHandle{}, p::Text{"path"}, p::OptText{"name"}, p::OptText{"email"})},
      {"compact_folder", main_thread, bridge::binding(commands::compact_folder, p::Last{}, p::CommitsState{}, p::Text{"path"})},
      {"compact_page", main_thread,
       bridge::binding(commands::compact_page, p::Last{}, p::CommitsState{}, p::Text{"path"}, p::Text{"page"})},
      {"config_location", main_thread, bridge::binding(commands::config_location)},
      {"create_folder", blocking, bridge::binding(folders::create_folder, p::Text{"path"}, p::Text{"name"})},
      {"create_issue", main_thread,
       bridge::binding(commands::create_issue, p::CommitsState{}, p::Text{"path"}, p::Text{"title"}, p::OptText{"cell"},
                       p::OptText{"page"}, p::OptText{"body"})},
      {"create_issue_text", main_thread,
       bridge::binding(commands::create_issue_text, p::CommitsState{}, p::Text{"path"}, p::Text{"text"}, p::OptText{"cell"},
                       p::OptText{"page"})},
      {"delay_issues", main_thread,
       bridge::binding(commands::delay_issues, p::Last{}, p::CommitsState{}, p::Text{"path"}, p::TextList{"ids"}, p::Text{"key"})},
      {"delete_captures", main_thread,
       bridge::binding(commands::delete_captures, p::Last{}, p::CommitsState{}, p::Text{"path"}, p::TextList{"ids"})},
      {"delete_folder", blocking, bridge::binding(folders::delete_folder, p::Last{}, p::Text{"path"})},
      {"delete_issues", main_thread,
       bridge::binding(commands::delete_issues, p::Last{}, p::CommitsState{}, p::Text{"path"}, p::TextList{"ids"})},
      {"delete_page", main_thread, bridge::binding(pages::delete_page, p::Last{}, p::Text{"path"}, p::U8{"n"})},
      {"developer_tools", main_thread, bridge::binding(first_run::developer_tools)},
      {"discard_held_folders", main_thread, bridge::binding(folders::discard_held_folders, p::Last{}, p::Text{"path"})},
      {"edit_config", blocking, bridge::binding(commands::edit_config)},
      {"edit_folder_config", blocking, bridge::binding(commands::edit_folder_config, p::Text{"path"})},
      {"edit_page", blocking, bridge::binding(commands::edit_page, p::Text{"path"}, p::Text{"page"})},
      {"file_postponed", main_thread,
       bridge::binding(commands::file_postponed, p::CommitsState{}, p::Text{"path"}, p::Text{"folder"}, p::Text{"id"},
                       p::Text{"key"}, p::Bool{"star"})},
      {"file_untriaged", main_thread,
       bridge::binding(commands::file_untriaged, p::CommitsState{}, p::Text{"path"}, p::Text{"folder"}, p::Text{"id"},
                       p::U8{"page"}, p::Bool{"star"}, p::TextList{"keep"})},
      {"folder_fingerprint", blocking, bridge::binding(commands::folder_fingerprint, p::Text{"path"})},
      {"folder_name_problem", main_thread, bridge::binding(first_run::folder_name_problem, p::Text{"path"}, p::Text{"name"})},
      {"get_config", main_thread, bridge::binding(commands::get_config)},
      {"get_state", main_thread, bridge::binding(commands::get_state)},
      {"inspect_folder", main_thread, bridge::binding(first_run::inspect_folder, p::Text{"path"})},
      {"install_developer_tools", main_thread, bridge::binding(first_run::install_developer_tools)},
      {"list_folders", main_thread, bridge::binding(commands::list_folders, p::Text{"path"})},
      {"list_velmo_folders", main_thread, bridge::binding(folders::list_velmo_folders, p::Text{"path"})},
      {"load_captures", main_thread, bridge::binding(commands::load_captures, p::Text{"path"})},
      {"load_due", task, bridge::binding(commands::load_due, p::CommitsState{}, p::Text{"path"})},
      // A load waits for the repository lock while a commit holds it: on a
      // worker, so that the window and the other calls go on meanwhile.
      {"load_folder", task, bridge::binding(early_load::load_folder, p::CommitsState{}, p::Text{"path"})},
      {"make_repo", main_thread,
       bridge::binding(first_run::make_repo, p::Text{"path"}, p::Text{"folder"}, p::OptText{"name"}, p::OptText{"email"})},
      {"missing_repo", main_thread, bridge::binding(first_run::missing_repo)},
      {"move_page", main_thread,
       bridge::binding(pages::move_page, p::Last{}, p::Text{"path"}, p::U8{"from"}, p::U8{"to"})},
      {"move_to_folder", main_thread,
       bridge::binding(commands::move_to_folder, p::CommitsState{}, p::Text{"path"}, p::Text{"to"}, p::Text{"id"})},
      {"move_to_page", main_thread,
       bridge::binding(commands::move_to_page, p::CommitsState{}, p::Text{"path"}, p::Text{"id"}, p::Text{"page"})},
      {"network_up", main_thread, bridge::binding(network::network_up)},
      {"new_folder", main_thread, bridge::binding(first_run::new_folder, p::Text{"path"})},
      // Loads the folder as `load_folder` does, so on a worker too: a first start without saved
      // tabs calls it, and the window must not stand still meanwhile.
      {"open_folder", task, bridge::binding(commands::open_folder, p::CommitsState{}, p::Text{"path"})},
      {"open_in_editor", blocking, bridge::binding(commands::open_in_editor, p::Text{"path"}, p::Text{"id"})},
      {"open_link", main_thread, bridge::binding([](const std::string& url) { return commands::open_link(url); }, p::Text{"url"})},
      {"open_target", main_thread, bridge::binding(commands::open_target)},
      {"open_terminal", main_thread, bridge::binding(commands::open_terminal, p::Text{"path"})},
      {"plan_room", main_thread,
       bridge::binding(commands::plan_room, p::Text{"path"}, p::Text{"page"}, p::Text{"cell"})},
      {"read_issue", main_thread, bridge::binding(commands::read_issue, p::Text{"path"}, p::Text{"id"})},
      {"rename_folder", blocking, bridge::binding(folders::rename_folder, p::Text{"path"}, p::Text{"to"})},
      {"rename_page", main_thread,
       bridge::binding(pages::rename_page, p::Last{}, p::Text{"path"}, p::U8{"n"}, p::Text{"name"})},
      {"rescue_strays", main_thread, bridge::binding(folders::rescue_strays, p::Text{"path"})},
      {"reveal_folder", main_thread, reveal},
      {"rewrite_issue", blocking,
       bridge::binding(commands::rewrite_issue, p::CommitsState{}, p::Text{"path"}, p::Text{"id"}, p::Text{"text"},
                       p::Text{"opened"})},
      {"search_repo", main_thread, bridge::binding(commands::search_repo, p::CommitsState{}, p::Text{"path"})},
      {"send_to_page", main_thread,
       bridge::binding(commands::send_to_page, p::CommitsState{}, p::Text{"path"}, p::Text{"id"}, p::Text{"page"},
                       p::TextList{"keep"})},
      {"set_state", main_thread,
       bridge::binding(commands::set_state, p::OptText{"folder"}, p::U32{"page"}, p::TextList{"tabs"}, p::U32{"activeTab"},
                       p::OptText{"span"})},
      {"startup_report", main_thread, bridge::binding(commands::startup_report, p::F64{"origin"}, p::MarkList{"marks"})},
      {"swap_cells", main_thread,
       bridge::binding(commands::swap_cells, p::CommitsState{}, p::Text{"path"}, p::Text{"page"}, p::Text{"a"}, p::Text{"b"})},
      {"sweep_assets", main_thread, bridge::binding(commands::sweep_assets, p::Last{}, p::Text{"path"}, p::CommitsState{})},
      {"sync_now", blocking, bridge::binding(commands::sync_now, p::Text{"path"}, p::Bool{"commitExternal"})},
      {"sync_status", blocking, bridge::binding(commands::sync_status, p::Text{"path"})},
      {"toggle_star", main_thread, bridge::binding(commands::toggle_star, p::CommitsState{}, p::Text{"path"}, p::Text{"id"})},
      {"trace_enabled", main_thread, bridge::binding(trace::trace_enabled)},
      {"trace_line", main_thread, bridge::binding(trace::trace_line, p::Text{"line"})},
      {"undelay", main_thread, bridge::binding(commands::undelay, p::CommitsState{}, p::Text{"path"}, p::Text{"id"})},
      {"undo_last", main_thread, bridge::binding(commands::undo_last, p::Last{}, p::CommitsState{}, p::Text{"path"})},
      {"updates_ready", main_thread, bridge::binding(commands::updates_ready, p::AppHandle{})},
      {"watch_folder", main_thread, bridge::binding(commands::watch_folder, p::AppHandle{}, p::Text{"path"}, p::WatchState{})},
  };
  return t;
}

// lower_bound gives the first route whose name is not less than `name`, and the equality check
// turns a near miss into null: "rename" lands on "rename_folder" and is not found.
const Route* find(std::span<const Route> routes, std::string_view name) {
  auto it = std::lower_bound(routes.begin(), routes.end(), name,
                             [](const Route& r, std::string_view n) { return r.name < n; });
  if (it == routes.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace

// Built on the first call. A static local is initialised once even when threads race, and the
// vector is never freed, so the span stays valid while the process runs.
std::span<const Route> routes() {
  static const auto* t = new std::vector<Route>(table());
  return *t;
}

// Every name starts with "plugin:", which is how read_call picks this table over routes(); it is
// built once and never freed, like routes().
std::span<const Route> plugin_routes() {
  // Sorted by name, as the lookup expects.
  static const auto* t = new std::vector<Route>{
      {"plugin:clipboard|write_text", Runs::main_thread, bridge::binding(plugins::write_text, p::Text{"text"})},
      {"plugin:dialog|open", Runs::main_thread, bridge::binding(plugins::open, p::CallerWindow{}, p::OpenOptions{"options"})},
      {"plugin:dialog|save", Runs::main_thread, bridge::binding(plugins::save, p::CallerWindow{}, p::SaveOptions{"options"})},
      {"plugin:event|listen", Runs::main_thread, bridge::binding(plugins::listen, p::AppHandle{}, p::Text{"event"})},
      {"plugin:event|unlisten", Runs::main_thread,
       bridge::binding(plugins::unlisten, p::AppHandle{}, p::Text{"event"}, p::U32{"eventId"})},
      {"plugin:notification|is_permission_granted", Runs::main_thread, bridge::binding(plugins::is_permission_granted)},
      {"plugin:notification|listen", Runs::main_thread, bridge::binding(plugins::listen_actions, p::AppHandle{})},
      {"plugin:notification|notify", Runs::main_thread,
       bridge::binding(plugins::notify, p::AppHandle{}, p::NotifyOptions{"options"})},
      {"plugin:notification|request_permission", Runs::main_thread, bridge::binding(plugins::request_permission)},
      {"plugin:process|restart", Runs::main_thread, bridge::binding(plugins::restart)},
      {"plugin:updater|check", Runs::task_blocking, bridge::binding(updater::check_call, p::AppHandle{})},
      {"plugin:updater|download", Runs::task_blocking,
       bridge::binding(updater::download_call, p::AppHandle{}, p::U32{"rid"})},
      {"plugin:updater|download_and_install", Runs::task_blocking,
       bridge::binding(updater::download_and_install_call, p::AppHandle{}, p::U32{"rid"})},
      {"plugin:updater|install", Runs::task_blocking, bridge::binding(updater::install_call, p::U32{"rid"})},
      {"plugin:window|is_focused", Runs::main_thread, bridge::binding([](Window& w) { return w.focused(); }, p::CallerWindow{})},
      {"plugin:window|is_minimized", Runs::main_thread,
       bridge::binding([](Window& w) { return w.minimized(); }, p::CallerWindow{})},
      {"plugin:window|is_visible", Runs::main_thread, bridge::binding([](Window& w) { return w.visible(); }, p::CallerWindow{})},
      {"plugin:window|set_badge_count", Runs::main_thread,
       bridge::binding(plugins::set_badge_count, p::AppHandle{}, p::OptU32{"value"})},
      {"plugin:window|set_focus", Runs::main_thread, bridge::binding([](Window& w) { return w.focus(); }, p::CallerWindow{})},
      {"plugin:window|show", Runs::main_thread, bridge::binding([](Window& w) { return w.show(); }, p::CallerWindow{})},
      {"plugin:window|start_dragging", Runs::main_thread,
       bridge::binding([](Window& w) { return w.start_dragging(); }, p::CallerWindow{})},
      {"plugin:window|unminimize", Runs::main_thread,
       bridge::binding([](Window& w) { return w.unminimize(); }, p::CallerWindow{})},
  };
  return *t;
}

// Answers false for an unknown name or a line without a handler, leaving the answer to the caller.
// True means this function or the spawned task has taken the answer on.
bool dispatch(std::span<const Route> table, bridge::Call call) {
  const Route* route = find(table, call.name);
  if (!route || !route->handler) return false;
  if (route->runs == Runs::main_thread) {
    // Runs in place on the calling thread; an answer marked for later is left to whatever
    // responder the handler kept.
    auto answer = route->handler(call);
    if (!answer.later) call.respond(std::move(answer));
    return true;
  }
  // The task owns the call from here; nobody waits for it.
  runtime::spawn([handler = route->handler, call = std::move(call)] { call.respond(handler(call)); });
  return true;
}

// Dispatches against the application's own table, never the plugin one.
bool dispatch(bridge::Call call) { return dispatch(routes(), std::move(call)); }

namespace {

// The channel's checks and the dispatch of one call. `worker` names the
// command a call read on a worker was taken for: the call must name it too,
// so that a command of the main thread never runs there.
void read_call(std::string_view message, std::string_view page_url, bridge::Call call,
               std::optional<std::string_view> worker) {
  // Each of these answers "malformed command call": text that doesn't parse, JSON other than an
  // object, or a missing or non-string cmd. On a worker, a cmd differing from the name read
  // earlier is refused too; a message whose leading name reads load_folder but whose cmd is
  // get_state is refused there.
  auto parsed = bridge::parse_message(message);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string() ||
      (worker && parsed["cmd"].get_ref<const std::string&>() != *worker)) {
    call.respond(bridge::Answer::failure("malformed command call"));
    return;
  }
  // A page that keeps an earlier answer of a polled command names it, and the
  // same answer is then not sent again.
  if (auto known = parsed.find("known"); known != parsed.end()) {
    // A `known` that is present but not text is refused like a malformed call rather than ignored.
    if (!known->is_string()) {
      call.respond(bridge::Answer::failure("malformed command call"));
      return;
    }
    // The responder is wrapped so that an answer equal to the known one is not sent again, and
    // every later answer goes through the wrapper.
    call.respond = bridge::unless_known(known->get<std::string>(), std::move(call.respond));
  }
  call.name = parsed["cmd"].get<std::string>();
  // Missing args become an empty object, so the bindings always read from an object.
  if (auto args = parsed.find("args"); args != parsed.end()) {
    call.args = std::move(*args);
  } else {
    call.args = bridge::json::object();
  }
  // A command counts as a plugin's by its prefix alone, which also picks the table below.
  bool plugin = call.name.starts_with("plugin:");
  bool own_page = allowed_navigation(page_url);
  // A call from a page outside the allowed origin is refused whatever the command. A plugin
  // command also needs an app and a grant for its exact name in that app's context.
  if (!own_page || (plugin && !(call.app && context::granted(call.app->context(), call.name)))) {
    call.respond(bridge::Answer::failure(fmt::format("Command {} not allowed by ACL", call.name)));
    return;
  }
  // Copied before the call is moved into dispatch, so an unknown command can still be answered.
  std::string name = call.name;
  auto respond = call.respond;
  if (!dispatch(plugin ? plugin_routes() : routes(), std::move(call)))
    respond(bridge::Answer::failure(fmt::format("Command {} not found", name)));
}

}  // namespace

void receive(std::string message, std::string_view page_url, bridge::Call call) {
  // A call of a command that runs on a worker is read on one as well: the
  // parser takes a good while over a task's text of megabytes, sent twice
  // when it is saved.
  if (auto name = bridge::leading_command(message)) {
    // Only routes() is searched, so a plugin command is always read on the calling thread,
    // whatever its own Runs value. Only a found command that isn't a main-thread one moves to a
    // worker.
    const Route* route = find(routes(), *name);
    if (route && route->runs != Runs::main_thread) {
      // The page URL is copied into a string, since the view passed in may not outlive this call.
      // The lambda is mutable so it can move the call into read_call, together with the name read
      // here, which the call must then match.
      runtime::spawn([message = std::move(message), page_url = std::string(page_url), call = std::move(call),
                      name = std::move(*name)]() mutable { read_call(message, page_url, std::move(call), name); });
      return;
    }
  }
  // Unknown names, main-thread commands and messages whose leading name could not be read are all
  // read here, with no name to match.
  read_call(message, page_url, std::move(call), std::nullopt);
}

void show_fallback(App& app) {
  // Shows the main window only if it exists and is hidden; the result of showing it is not
  // checked.
  Window* window = app.window("main");
  if (window && !window->visible()) (void)window->show();
}

std::string normalize_url(std::string_view url) {
  std::string out(url);
  auto colon = out.find(':');
  if (colon == std::string::npos) return out;
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (size_t i = 0; i < colon; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  // compare clamps its count at the string's end, so a colon as the last character just fails the
  // match.
  if (out.compare(colon, 3, "://") != 0) return out;
  size_t host = colon + 3;
  size_t end = out.find_first_of("/?#", host);
  if (end == std::string::npos) end = out.size();
  for (size_t i = host; i < end; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

// A URL passes when, once normalized, it equals an allowed origin or goes on from it with '/'. The
// origin plus "/index.html" is allowed, while the origin followed by ":8080" or by more host
// letters is not.
bool allowed_navigation(std::string_view url) {
  std::string text = normalize_url(url);
  constexpr std::string_view origins[] = {context::kOrigin};
  for (auto origin : origins) {
    if (text == origin) return true;
    if (text.size() > origin.size() && text.starts_with(origin) && text[origin.size()] == '/') return true;
  }
  return false;
}

}  // namespace velmo_app_lib::lib
