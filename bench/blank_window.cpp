// The plainest WebKitGTK window: a custom scheme serving one blank page, the
// window shown once the page has loaded. window_bench starts it next to velmo
// and reads its phases from standard output, one "<Unix ms> <phase>" a line.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void mark(const char* phase) {
  std::printf("%.3f %s\n", g_get_real_time() / 1000.0, phase);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  mark("main entered");
  gtk_init(&argc, &argv);
  mark("gtk ready");
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, "blank",
      [](WebKitURISchemeRequest* request, gpointer) {
        static const char kPage[] = "<!doctype html><html><body></body></html>";
        GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
        webkit_uri_scheme_request_finish(request, stream, std::strlen(kPage), "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  mark("web view made");
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer w) {
                     if (event == WEBKIT_LOAD_STARTED) mark("page load started");
                     if (event == WEBKIT_LOAD_FINISHED) {
                       mark("document loaded");
                       gtk_widget_show(GTK_WIDGET(w));
                     }
                   }),
                   window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "blank://localhost/");
  gtk_main();
  return 0;
}
