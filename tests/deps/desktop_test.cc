// Desktop shell libraries: WebKitGTK, the Ayatana tray indicator and X11 with XTest.
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Checks a web view, a tray indicator and the XTest extension against a live X display, skipping
// each test when DISPLAY is unset or empty. The web view test runs on callbacks: the finished page
// load starts a script, and the script's result ends the main loop. Load failure, a dead web
// process and a timeout end the same loop through quit_with_error. The callbacks share one
// ScriptRun on the test's stack, which the test reads once the loop has returned.
bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// A macro because GTEST_SKIP returns from the function it is expanded in; inside a helper function
// it would leave only the helper and the test would carry on.
#define SKIP_WITHOUT_DISPLAY() \
  if (!has_display()) GTEST_SKIP() << "DISPLAY is unset: run under xvfb-run to exercise this library"

struct ScriptRun {
  GMainLoop* loop = nullptr;
  std::string value;
  std::string error;
};

void quit_with_error(ScriptRun* run, std::string error) {
  // Keeps the first error, so a follow-on failure cannot hide the original cause.
  if (run->error.empty()) run->error = std::move(error);
  g_main_loop_quit(run->loop);
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<ScriptRun*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    quit_with_error(run, std::string("script failed: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  // The string is newly allocated for the caller, so it is copied into the run and then released
  // with g_free.
  char* text = jsc_value_to_string(value);
  run->value = text;
  g_free(text);
  g_object_unref(value);
  g_main_loop_quit(run->loop);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // The signal also fires for earlier load stages, when the greeting element may not exist yet.
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The text comes from the DOM and 42 from the script engine, so "hello 42" proves both work.
  // Length -1 marks the script as NUL-terminated.
  webkit_web_view_evaluate_javascript(view, "document.getElementById('greeting').textContent + ' ' + (6 * 7)", -1,
                                      nullptr, nullptr, nullptr, on_script_done, data);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  quit_with_error(static_cast<ScriptRun*>(data), std::string("load of ") + uri + " failed: " + error->message);
  // TRUE marks the failure as handled, which keeps WebKit from showing its own error page.
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  quit_with_error(static_cast<ScriptRun*>(data), "web process terminated");
}

gboolean on_timeout(gpointer data) {
  quit_with_error(static_cast<ScriptRun*>(data), "timed out after 30 s");
  return G_SOURCE_REMOVE;
}

TEST(WebKitGtk, WebViewEvaluatesScriptInLoadedHtml) {
  SKIP_WITHOUT_DISPLAY();
  // Unlike gtk_init, this returns FALSE instead of ending the process when the display cannot be
  // opened.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "cannot open DISPLAY " << std::getenv("DISPLAY");

  ScriptRun run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  // Handlers are connected before the load starts, so no signal of it is missed.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &run);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &run);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html><body><p id='greeting'>hello</p></body></html>", nullptr);

  const guint timeout = g_timeout_add_seconds(30, on_timeout, &run);
  g_main_loop_run(run.loop);
  if (run.error.empty()) g_source_remove(timeout);

  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.value, "hello 42");
  // Destroying the window also destroys the view it contains.
  gtk_widget_destroy(window);
  g_main_loop_unref(run.loop);
}

TEST(AyatanaAppIndicator, CreatesActiveIndicator) {
  SKIP_WITHOUT_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "cannot open DISPLAY " << std::getenv("DISPLAY");

  AppIndicator* indicator =
      app_indicator_new("quillon-deps-test", "audio-input-microphone", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  ASSERT_NE(indicator, nullptr);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  EXPECT_STREQ(app_indicator_get_id(indicator), "quillon-deps-test");
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
  g_object_unref(indicator);
}

TEST(X11, DisplayHasXTestExtension) {
  SKIP_WITHOUT_DISPLAY();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "cannot open DISPLAY " << std::getenv("DISPLAY");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  EXPECT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor));
  EXPECT_GE(major, 2);
  XCloseDisplay(display);
}

}  // namespace
