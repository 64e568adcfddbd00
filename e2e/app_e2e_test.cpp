// The real application under Xvfb, driven through WebKitWebDriver.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <thread>

#include "e2e/harness.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small PNG, made by gdk-pixbuf.
std::string pixel_png() {
  // Builds a two-by-two RGB image without alpha, fills it with one colour and encodes it in
  // memory. The buffer that gdk allocates is copied into the string, then freed together with the
  // pixbuf.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
  gdk_pixbuf_fill(image, 0xfabd2fff);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(image, &data, &size, "png", nullptr, nullptr);
  std::string out(data, size);
  g_free(data);
  g_object_unref(image);
  return out;
}

// Escapes every byte outside letters, digits and / - _ . as %XX in upper-case hex. It works byte
// by byte, so a multi-byte UTF-8 character becomes several escapes; a space becomes %20.
std::string percent_encode(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// One application instance serves every test of the suite. It is launched once in SetUpTestSuite
// and torn down at the end, so tests share state, such as the startup log that accumulates from
// launch.
class AppE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new velmo_testing::TempDir;
    // The space in the repository name checks that paths survive quoting in the config and
    // percent-encoding in asset URLs.
    fs::path repo = root() / "my repo";
    velmo_testing::write(repo / "Work/assets/shot one.png", pixel_png());
    // A file under .git and one outside the repository are targets the asset scheme must refuse.
    velmo_testing::write(repo / ".git/secret.png", pixel_png());
    velmo_testing::write(root() / "outside/shot.png", pixel_png());
    // The repo path, grid_width 700, font_size 20 and bg are the values the config and shell tests
    // expect back.
    velmo_testing::write(root() / "config/config.toml",
                         fmt::format("repo = \"{}\"\ngrid_width = 700\nfont_size = 20\n\n[theme]\nbg = \"#102030\"\nbg_soft = \"#ff0000\"\n",
                                     repo.string()));
    xvfb_ = new Xvfb;
    bus_ = new SessionBus;
    // Points HOME, the XDG directories and the config directory into the temporary root, so the
    // app reads only this config.
    auto env = app_environment(root(), xvfb_->display());
    // Alone in its session: a Velmo already running there would take the launch.
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    // The session launches the app binary through WebKitWebDriver; the loop below waits up to 100
    // × 50 ms = 5 s for the page to report visible.
    session_ = new Session(build_dir() / "velmo", env);
    // The front end asks for the window within 150 ms of running.
    for (int i = 0; i < 100 && session_->execute("return document.visibilityState") != "visible"; ++i)
      std::this_thread::sleep_for(50ms);
  }

  // Deletes in reverse order of creation: the app session goes before the bus and the display it
  // uses, and the files go last.
  static void TearDownTestSuite() {
    delete session_;
    delete bus_;
    delete xvfb_;
    delete root_;
  }

  static const fs::path& root() { return root_->path(); }
  Session& page() { return *session_; }

  // Loads `src` in an image; "load" or "error".
  std::string load_image(const std::string& src) {
    // The async script's callback arrives as the last argument (arguments[1] here), so the answer
    // reflects the image's real load or error event.
    return page().execute_async(
        "const done = arguments[1]; const img = new Image();"
        "img.onload = () => done('load'); img.onerror = () => done('error'); img.src = arguments[0];",
        json::array({src}));
  }

  static velmo_testing::TempDir* root_;
  static Xvfb* xvfb_;
  static SessionBus* bus_;
  static Session* session_;
};

velmo_testing::TempDir* AppE2E::root_ = nullptr;
Xvfb* AppE2E::xvfb_ = nullptr;
SessionBus* AppE2E::bus_ = nullptr;
Session* AppE2E::session_ = nullptr;

TEST_F(AppE2E, ShowsTheEntryDocumentOnceTheFrontEndAsks) {
  // The page is the entry document served under the app's own velmo scheme.
  EXPECT_EQ(page().url(), "velmo://localhost/index.html");
  EXPECT_EQ(page().execute("return document.visibilityState"), "visible");
  EXPECT_EQ(page().execute("return document.title"), "Velmo");
}

TEST_F(AppE2E, CommandsRoundTripThroughTheBridge) {
  json config = page().call("get_config");
  ASSERT_TRUE(config["ok"]) << config;
  EXPECT_EQ(config["value"]["gridWidth"], 700);
  EXPECT_EQ(config["value"]["theme"]["bg"], "#102030");
  EXPECT_EQ(config["value"]["repo"], (root() / "my repo").string());

  // Each refused call must come back as ok false with exactly this error text; the Get_config case
  // shows that command names are matched case-sensitively.
  struct Case {
    const char* command;
    json args;
    const char* error;
  } refused[] = {
      {"nope", json::object(), "Command nope not found"},
      {"Get_config", json::object(), "Command Get_config not found"},
      {"startup_report", {{"origin", 1}},
       "invalid args `marks` for command `startup_report`: command startup_report missing required key marks"},
      {"startup_report", {{"origin", "1"}, {"marks", json::array()}},
       "invalid args `origin` for command `startup_report`: invalid type: string \"1\", expected f64"},
      {"plugin:window|set_size", json::object(), "Command plugin:window|set_size not allowed by ACL"},
  };
  for (const auto& c : refused) {
    json answer = page().call(c.command, c.args);
    EXPECT_EQ(answer, json({{"ok", false}, {"error", c.error}})) << c.command;
  }
}

TEST_F(AppE2E, RefusesNavigationAwayAndNewWindows) {
  // Three escape attempts: an outside http URL, a host that merely begins with localhost, and a
  // second window. After half a second, the URL and the window count must be unchanged.
  page().execute("location.href = 'http://127.0.0.1:9/elsewhere'");
  page().execute("location.href = 'velmo://localhost.evil/index.html'");
  page().execute("window.open('velmo://localhost/index.html')");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(page().url(), "velmo://localhost/index.html");
  EXPECT_EQ(page().window_handles().size(), 1u);
}

TEST_F(AppE2E, DocumentShellAndThemeVariables) {
  // Reads every value in a single script, so all of them come from one layout. The row height is
  // measured by inserting a temporary element sized by the variable, then removing it.
  json shell = page().execute(R"(
    const root = getComputedStyle(document.getElementById('root'));
    const main = document.querySelector('main');
    return {
      rootBg: root.backgroundColor, radius: root.borderTopLeftRadius,
      htmlBg: getComputedStyle(document.documentElement).backgroundColor,
      scheme: getComputedStyle(document.documentElement).colorScheme,
      spellcheck: document.body.getAttribute('spellcheck'),
      autocapitalize: document.body.getAttribute('autocapitalize'),
      mainBg: getComputedStyle(main).backgroundColor,
      bgSoft: main.style.getPropertyValue('--ve-bg-soft'),
      gridWidth: main.style.getPropertyValue('--ve-grid-width'),
      fontSize: getComputedStyle(document.documentElement).fontSize,
      rowHeight: (() => {
        const row = document.createElement('div');
        row.style.height = 'var(--ve-list-row)';
        main.appendChild(row);
        const h = getComputedStyle(row).height;
        row.remove();
        return h;
      })(),
    };)");
  EXPECT_EQ(shell["rootBg"], "rgb(29, 32, 33)");
  EXPECT_EQ(shell["radius"], "10px");
  EXPECT_EQ(shell["htmlBg"], "rgba(0, 0, 0, 0)");
  EXPECT_EQ(shell["scheme"], "dark");
  EXPECT_EQ(shell["spellcheck"], "false");
  EXPECT_EQ(shell["autocapitalize"], "off");
  EXPECT_EQ(shell["mainBg"], "rgb(16, 32, 48)");  // the settings' bg
  EXPECT_EQ(shell["bgSoft"], "#282828");          // bg_soft is not a theme key
  EXPECT_EQ(shell["gridWidth"], "700px");
  EXPECT_EQ(shell["fontSize"], "20px");
  EXPECT_EQ(shell["rowHeight"], "40px");  // font_size 20: 20 x 1.5 + 0.5rem

  // The font must both load and pass the check; a rejected load reports false.
  EXPECT_EQ(page().execute_async("const done = arguments[0];"
                                 "document.fonts.load('20px InterVariable').then(() => "
                                 "done(document.fonts.check('20px InterVariable')), () => done(false));"),
            true);

  // The screenshot shows the themed shell. On a busy machine the web view may take a few frames
  // to paint it, so look again for a while before judging.
  const std::array<int, 3> themed{0x10, 0x20, 0x30};
  std::array<int, 3> seen{};
  int width = 0;
  for (int attempt = 0; attempt < 50 && seen != themed; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(100ms);
    std::string png = page().screenshot_png();
    fs::create_directories(build_dir() / "e2e");
    // Each attempt overwrites the screenshot kept in the build directory, leaving the last one for
    // inspection.
    std::ofstream(build_dir() / "e2e/document-shell.png", std::ios::binary) << png;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(image, nullptr);
    width = gdk_pixbuf_get_width(image);
    // Addresses the pixel at column 600, row 400: row times rowstride plus column times channels
    // per pixel. Its first three bytes are compared with the config's bg, #102030.
    const guchar* px = gdk_pixbuf_get_pixels(image) + 400 * gdk_pixbuf_get_rowstride(image) +
                       600 * gdk_pixbuf_get_n_channels(image);
    seen = {px[0], px[1], px[2]};
    g_object_unref(loader);
  }
  // The screenshot's width is the window's, 1100 pixels.
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(seen, themed);
}

TEST_F(AppE2E, ContentSecurityPolicyBlocksWebImagesButNotInlineStyles) {
  // Resolves with the first violation's directive, or with 'no violation' after 3 s; a blocked web
  // image must report img-src.
  json violated = page().execute_async(R"(
    const done = arguments[0];
    document.addEventListener('securitypolicyviolation', (e) => done(e.effectiveDirective), { once: true });
    const img = new Image(); img.src = 'http://127.0.0.1:9/x.png';
    setTimeout(() => done('no violation'), 3000);)");
  EXPECT_EQ(violated, "img-src");
  // A style set from script still applies, so the policy leaves inline styles alone.
  EXPECT_EQ(page().execute("const d = document.createElement('div'); d.style.width = '123px';"
                           "document.body.appendChild(d); const w = getComputedStyle(d).width; d.remove(); return w;"),
            "123px");
}

// Asset URLs carry absolute filesystem paths after the host. Going by the cases: a .. that stays
// inside the repo loads. One that climbs out fails, and so do a file outside the repo, anything
// under .git, encoded slashes (%2F) and a trailing NUL byte (%00).
TEST_F(AppE2E, AssetSchemeServesOnlyFilesOfTheRepository) {
  std::string base = "velmo-asset://localhost";
  fs::path repo = root() / "my repo";
  EXPECT_EQ(load_image(base + percent_encode((repo / "Work/assets/shot one.png").string())), "load");
  EXPECT_EQ(load_image(base + percent_encode((repo / "Work/assets/../assets/shot one.png").string())), "load");
  EXPECT_EQ(load_image(base + percent_encode((root() / "outside/shot.png").string())), "error");
  EXPECT_EQ(load_image(base + percent_encode((repo / "Work/../../outside/shot.png").string())), "error");
  EXPECT_EQ(load_image(base + percent_encode((repo / ".git/secret.png").string())), "error");
  EXPECT_EQ(load_image(base + percent_encode(repo.string()) + "%2FWork%2Fassets%2Fshot%20one.png"), "error");
  EXPECT_EQ(load_image(base + percent_encode((repo / "Work/assets/shot one.png").string()) + "%00"), "error");
}

// Runs last in the suite: the front end sends its marks 15 s after it starts.
TEST_F(AppE2E, StartupReportShowsSetupBeforeLoadAndAHiddenWindowUntilAsked) {
  // Polls up to 300 × 100 ms = 30 s, which outlasts the 15 s the front end waits before writing
  // its marks.
  fs::path log = root() / "config/startup.log";
  for (int i = 0; i < 300 && !fs::exists(log); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(log));
  std::string text = velmo_testing::read(log);
  for (const char* mark : {"native: run() entered", "native: setup", "webview: page load started",
                           "webview: page load finished", "ui: bundle running", "native: window shown",
                           "invoke get_config"})
    EXPECT_NE(text.find(mark), std::string::npos) << mark << "\n" << text;
  // find returns the first occurrence, so these comparisons check the order in which marks first
  // appear.
  EXPECT_LT(text.find("native: setup"), text.find("webview: page load started")) << text;
  // A hidden window runs no animation frames, so the front end showed it on
  // its timer; had the window been visible, the first frame would have won.
  EXPECT_NE(text.find("ui: shown on the timer, no frames while hidden"), std::string::npos) << text;
  // npos means the mark never appears at all.
  EXPECT_EQ(text.find("ui: first frame"), std::string::npos) << text;
  EXPECT_LT(text.find("ui: shown on the timer"), text.find("native: window shown")) << text;
}

TEST_F(AppE2E, ClipboardTakesTheTextOtherProgramsThenRead) {
  // Non-ASCII characters, a newline and quotes make the byte-exact round trip meaningful.
  const std::string text = "Pay rent — 12 €\nthen call \"Mo\"";
  json answer = page().call("plugin:clipboard|write_text", {{"text", text}});
  ASSERT_EQ(answer, json({{"ok", true}, {"value", nullptr}}));
  velmo_testing::TempDir out;
  fs::path pasted = out.path() / "pasted";
  // The Child gets this descriptor as its standard output, so xclip's output goes straight into
  // the file.
  int fd = ::open(pasted.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    // Scoped so the Child is destroyed before fd is closed and the file read; wait_for yields 0
    // when xclip exits successfully.
    Child xclip({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", xvfb_->display()}}, fd);
    EXPECT_EQ(xclip.wait_for(10s), 0);
  }
  ::close(fd);
  EXPECT_EQ(velmo_testing::read(pasted), text);
}

TEST_F(AppE2E, NotificationsAnswerWithoutANotificationServer) {
  // No notification server runs on this test bus, yet each notification call succeeds. The dialog
  // call checks that a wrong argument type is still refused.
  EXPECT_EQ(page().call("plugin:notification|is_permission_granted"), json({{"ok", true}, {"value", true}}));
  EXPECT_EQ(page().call("plugin:notification|request_permission"), json({{"ok", true}, {"value", "granted"}}));
  EXPECT_EQ(page().call("plugin:notification|notify", {{"options", {{"title", "Due today"}, {"body", "Pay rent"}}}}),
            json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(page().call("plugin:dialog|open", {{"options", {{"multiple", 1}}}}),
            json({{"ok", false},
                  {"error", "invalid args `options` for command `plugin:dialog|open`: invalid type: integer `1`, "
                            "expected a boolean"}}));
}

}  // namespace
}  // namespace velmo_e2e
