// The trainer's web view on Linux: a small GTK program that the plug-in starts
// once per host process, serving every open editor. For each it embeds a
// WebKitGTK view into the editor's window (XEmbed: the plug-in hands over an X
// window id and this process plugs into it) and talks to the plug-in over a Unix
// stream socket of that view's own, in the frames described in WireFormat.h.
// Running the engine here keeps GTK and WebKit out of the host process entirely;
// one engine context for all views means one network process and one storage
// back end, so trainers open side by side share what they store.
//
//   vantorel-webview-helper --fd <first view's socket> --control <socket> --parent <plug-in pid>
//
// The page is served from the plug-in's embedded resources through a custom URI
// scheme: every request travels over the socket and the plug-in answers it.
// Nothing is written to disk except the engine's own profile (local storage),
// and nothing listens on a network port. The helper quits when the control
// socket closes, when the plug-in dies, or on SIGTERM/SIGINT.

#include "WireFormat.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using vantorel::wire::Kind;
using vantorel::wire::LoadStage;

// One open view of the plug-in's: its socket, its window and its page.
struct Session
{
    guint id = 0;
    int fd = -1;
    guint readWatch = 0, writeWatch = 0;
    vantorel::wire::FrameSplitter in;
    std::string out;
    std::size_t outStart = 0;
    bool ended = false;

    std::string scheme;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;

    std::map<guint32, WebKitURISchemeRequest*> pendingRequests;
    bool wantVisible = true;
    bool engineErrorPage = false;

    // Waiting for the plug-in's window to reach the X server before plugging in.
    Window window = 0;
    std::string dataFolder, userScript;
    guint32 background = 0;
    int windowChecks = 0;
    guint windowTimer = 0;

    // The web process's crashes: the page is loaded again after each, up to
    // maxCrashesPerMinute in a minute; then a message with a retry button shows.
    std::vector<gint64> crashTimes;     // monotonic microseconds
    std::string lastPageUri;            // the last page of ours that loaded

    // Responsiveness: a trivial script every probeIntervalMs; when one has had no
    // answer for unresponsiveAfterMs the web process is ended and counted as a crash.
    guint probeTimer = 0;
    gint64 probeSentAt = 0;             // 0: no probe waiting for its answer

    // The first page of ours, drawn while compositing, is looked at once.
    guint paintCheckTimer = 0;
    bool paintChecked = false;

    GtkWidget* fileDialog = nullptr;    // a file dialog the page opened, while it shows
};

// What the views share: one engine context (one network process, one storage
// back end) for each data folder, so that two trainers open at once see each
// other's stored records, and a second view starts no new engine.
struct Helper
{
    int controlFd = -1;
    guint controlWatch = 0;
    bool closing = false;

    std::map<guint, std::unique_ptr<Session>> sessions;
    guint nextSessionId = 1;
    guint32 nextRequestId = 1;
    guint sweepIdle = 0;

    std::map<std::string, WebKitWebContext*> contexts;    // by data folder
    std::map<WebKitWebContext*, std::vector<std::string>> schemes;

    // Decided with the first view; a crash while compositing turns it off for
    // every view for the rest of the session.
    bool compositingDecided = false;
    bool composited = false;
};

Helper helper;

constexpr const char* messageHandlerName = "vantorelBridge";
constexpr std::size_t maxPendingOutput = 64u * 1024u * 1024u;
constexpr int maxCrashesPerMinute = 3;
constexpr guint probeIntervalMs = 2000;
constexpr gint64 unresponsiveAfterMs = 8000;
constexpr int windowWaitChecks = 150;
constexpr guint windowCheckIntervalMs = 20;
constexpr guint firstPaintCheckMs = 1000;

void quit()
{
    if (! helper.closing)
    {
        helper.closing = true;
        gtk_main_quit();
    }
}

Session* findSession (guint id)
{
    auto it = helper.sessions.find (id);
    return it != helper.sessions.end() && ! it->second->ended ? it->second.get() : nullptr;
}

Session* sessionOfView (WebKitWebView* view)
{
    for (auto& [id, session] : helper.sessions)
        if (session->view == view && ! session->ended)
            return session.get();
    return nullptr;
}

void endSession (Session&);

//==============================================================================
// Socket output: never blocks the GTK main loop. What the socket does not take
// at once waits in `out` and is written when the socket is writable again.

gboolean onWritable (gint, GIOCondition, gpointer);

void flushOutput (Session& s)
{
    while (s.outStart < s.out.size())
    {
        const auto n = send (s.fd, s.out.data() + s.outStart, s.out.size() - s.outStart, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            s.outStart += (std::size_t) n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (s.writeWatch == 0)
                s.writeWatch = g_unix_fd_add (s.fd, G_IO_OUT, onWritable, GUINT_TO_POINTER (s.id));
            return;
        }
        endSession (s);   // the plug-in has closed this view
        return;
    }

    s.out.clear();
    s.outStart = 0;
}

gboolean onWritable (gint, GIOCondition, gpointer id)
{
    if (auto* s = findSession (GPOINTER_TO_UINT (id)))
    {
        s->writeWatch = 0;
        flushOutput (*s);
    }
    return G_SOURCE_REMOVE;
}

void post (Session& s, Kind kind, const vantorel::wire::Writer& w)
{
    if (s.ended || helper.closing)
        return;
    if (s.out.size() - s.outStart > maxPendingOutput)
    {
        // The plug-in stopped reading this view long ago.
        s.out.clear();
        s.outStart = 0;
        s.out = vantorel::wire::Writer().frame (Kind::goodbye);
        flushOutput (s);
        endSession (s);
        return;
    }
    s.out += w.frame (kind);
    if (s.writeWatch == 0)
        flushOutput (s);
}

// Ends a view on purpose, saying so first: the plug-in then knows the helper
// itself is still there for its other views.
void sayGoodbye (Session& s)
{
    post (s, Kind::goodbye, vantorel::wire::Writer());
    endSession (s);
}

//==============================================================================
// Serving the page: each request goes to the plug-in of the view that made it.

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    auto* s = sessionOfView (webkit_uri_scheme_request_get_web_view (request));
    if (s == nullptr)
    {
        auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "closed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    const auto id = helper.nextRequestId++;
    s->pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));

    const char* path = webkit_uri_scheme_request_get_path (request);
    vantorel::wire::Writer w;
    w.u32 (id);
    w.str (path != nullptr ? path : "");
    post (*s, Kind::resourceRequest, w);
}

void answerRequest (Session& s, guint32 id, bool found, const std::string& mime, const std::string& bytes)
{
    auto it = s.pendingRequests.find (id);
    if (it == s.pendingRequests.end())
        return;

    auto* request = it->second;
    s.pendingRequests.erase (it);

    auto* data = g_bytes_new (bytes.data(), bytes.size());
    auto* stream = g_memory_input_stream_new_from_bytes (data);
    auto* response = webkit_uri_scheme_response_new (stream, (gint64) bytes.size());

    if (found)
    {
        webkit_uri_scheme_response_set_status (response, 200, "OK");
        webkit_uri_scheme_response_set_content_type (response, mime.c_str());
    }
    else
    {
        webkit_uri_scheme_response_set_status (response, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type (response, "text/plain");
    }

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (data);
    g_object_unref (request);
}

void dropPendingRequests (Session& s)
{
    for (auto& [id, request] : s.pendingRequests)
    {
        auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "closed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
    }
    s.pendingRequests.clear();
}

//==============================================================================
// Only our own pages: every navigation of any frame must stay on our scheme.

bool isOurUri (const Session& s, const char* uri)
{
    if (uri == nullptr)
        return false;
    const auto prefix = s.scheme + ":";
    return std::strncmp (uri, prefix.c_str(), prefix.size()) == 0;
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer id)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s != nullptr && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        auto* request = webkit_navigation_action_get_request (action);
        const char* uri = webkit_uri_request_get_uri (request);

        if (isOurUri (*s, uri) || (uri != nullptr && (std::strcmp (uri, "about:blank") == 0 || std::strcmp (uri, "about:srcdoc") == 0)))
        {
            webkit_policy_decision_use (decision);
            return TRUE;
        }
    }

    webkit_policy_decision_ignore (decision);   // other schemes and new windows
    return TRUE;
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer id)
{
    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s == nullptr || s->view == nullptr || ! isOurUri (*s, webkit_web_view_get_uri (s->view)))
        return;

    auto* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return;

    // A message beyond the limit is dropped here rather than clog the socket.
    gchar* text = jsc_value_to_string (value);
    if (text != nullptr && std::strlen (text) <= vantorel::wire::maxPageMessage)
    {
        vantorel::wire::Writer w;
        w.str (text);
        post (*s, Kind::pageMessage, w);
    }
    g_free (text);
}

void sendLoadEvent (Session& s, LoadStage stage, const char* uri)
{
    vantorel::wire::Writer w;
    w.u8 ((std::uint8_t) stage);
    w.str (uri != nullptr ? uri : "");
    post (s, Kind::loadEvent, w);
}

void applyDrawing (WebKitSettings* settings);

// Draws without compositing from now on, in every view: slower, but it cannot
// leave a view blank or crash on a GL or DMA-BUF path that misbehaves.
void stopCompositing()
{
    helper.composited = false;
    for (auto& [id, session] : helper.sessions)
        if (session->view != nullptr && ! session->ended)
            applyDrawing (webkit_web_view_get_settings (session->view));
}

// True when every pixel of the view's window on screen has one colour.
bool showsOneColour (Session& s)
{
    auto* widget = GTK_WIDGET (s.view);
    auto* window = gtk_widget_get_window (widget);
    const int width = gtk_widget_get_allocated_width (widget), height = gtk_widget_get_allocated_height (widget);
    if (window == nullptr || width < 2 || height < 2)
        return false;

    auto* pixels = gdk_pixbuf_get_from_window (window, 0, 0, width, height);
    if (pixels == nullptr)
        return false;

    const auto* data = gdk_pixbuf_read_pixels (pixels);
    const int stride = gdk_pixbuf_get_rowstride (pixels), channels = gdk_pixbuf_get_n_channels (pixels);
    bool oneColour = true;
    for (int y = 0; y < height && oneColour; ++y)
        for (int x = 0; x < width && oneColour; ++x)
            oneColour = std::memcmp (data + y * stride + x * channels, data, 3) == 0;
    g_object_unref (pixels);
    return oneColour;
}

// A page of ours has loaded while compositing and had a second to paint: if its
// window still shows nothing but one colour, compositing is not reaching the
// screen on this machine (every page of ours draws text on its background).
gboolean checkFirstPaint (gpointer id)
{
    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s == nullptr || s->view == nullptr)
        return G_SOURCE_REMOVE;
    if (! helper.composited)
    {
        s->paintCheckTimer = 0;
        return G_SOURCE_REMOVE;
    }
    if (! s->wantVisible || ! gtk_widget_is_drawable (GTK_WIDGET (s->view)))
        return G_SOURCE_CONTINUE;   // looked at once it shows

    s->paintCheckTimer = 0;
    s->paintChecked = true;
    if (showsOneColour (*s))
    {
        stopCompositing();
        sendLoadEvent (*s, LoadStage::drawingFallback, webkit_web_view_get_uri (s->view));
    }
    return G_SOURCE_REMOVE;
}

void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer id)
{
    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s == nullptr)
        return;

    const char* uri = webkit_web_view_get_uri (view);
    switch (event)
    {
        case WEBKIT_LOAD_STARTED:   sendLoadEvent (*s, LoadStage::started, uri); break;
        case WEBKIT_LOAD_COMMITTED: sendLoadEvent (*s, LoadStage::committed, uri); break;
        case WEBKIT_LOAD_FINISHED:
            if (isOurUri (*s, uri))
            {
                s->lastPageUri = uri;
                if (helper.composited && ! s->paintChecked && s->paintCheckTimer == 0)
                    s->paintCheckTimer = g_timeout_add (firstPaintCheckMs, checkFirstPaint, GUINT_TO_POINTER (s->id));
            }
            sendLoadEvent (*s, LoadStage::finished, uri);
            break;
        default: break;
    }
}

// Returning TRUE keeps the engine's own error page away.
gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer id)
{
    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s == nullptr)
        return TRUE;
    sendLoadEvent (*s, LoadStage::failed, uri);
    return s->engineErrorPage ? FALSE : TRUE;
}

// What shows when the page keeps crashing its engine: a plain message on the
// page's own colours, and a button that loads the page again (a navigation to
// our own scheme, which the policy lets through).
std::string gaveUpPage (const std::string& retryUri)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
           "body{background:#0f1117;color:#e8eaf0;font:16px system-ui,sans-serif;display:flex;align-items:center;"
           "justify-content:center;height:100vh;margin:0}div{max-width:34em;text-align:center;line-height:1.5}"
           "button{margin-top:1.2em;font:inherit;padding:.5em 1.4em;border-radius:6px;border:1px solid #2a3142;"
           "background:#4c8eda;color:#fff;cursor:pointer}</style></head><body><div id=\"gaveUp\">"
           "<p>The trainer's page stopped working several times in a row, so it was not loaded again.</p>"
           "<p>Your progress is stored. Try again, or close this window and open it later.</p>"
           "<button id=\"retry\" onclick=\"location.href='" + retryUri + "'\">Try again</button></div></body></html>";
}

void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer id)
{
    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s == nullptr || helper.closing)
        return;
    s->probeSentAt = 0;

    const auto now = g_get_monotonic_time();
    auto& times = s->crashTimes;
    times.erase (std::remove_if (times.begin(), times.end(), [now] (gint64 t) { return now - t > 60 * G_USEC_PER_SEC; }),
                 times.end());
    times.push_back (now);

    // A crash while compositing may be the GL or DMA-BUF path: the rest of the
    // session draws without it, in every view, which is slower but cannot leave
    // a blank view.
    if (helper.composited)
        stopCompositing();

    const auto page = ! s->lastPageUri.empty() ? s->lastPageUri : std::string (s->scheme + "://app/");
    if ((int) times.size() > maxCrashesPerMinute)
    {
        sendLoadEvent (*s, LoadStage::engineGaveUp, page.c_str());
        times.clear();   // the retry button starts counting afresh
        webkit_web_view_load_html (view, gaveUpPage (page).c_str(), "about:blank");
        return;
    }

    sendLoadEvent (*s, LoadStage::engineRestarted, webkit_web_view_get_uri (view));
    webkit_web_view_load_uri (view, page.c_str());
}

void onProbeAnswered (GObject* source, GAsyncResult* result, gpointer id)
{
    if (auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, nullptr))
        g_object_unref (value);
    if (auto* s = findSession (GPOINTER_TO_UINT (id)))
        s->probeSentAt = 0;
}

// A page stuck in a loop never answers; a busy one answers late. Only a page
// of ours is probed: the retry message and about:blank need no watching.
gboolean probeResponsiveness (gpointer id)
{
    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s == nullptr || s->view == nullptr || helper.closing)
        return G_SOURCE_CONTINUE;

    if (s->probeSentAt != 0)
    {
        if (g_get_monotonic_time() - s->probeSentAt > unresponsiveAfterMs * 1000)
        {
            s->probeSentAt = 0;
            webkit_web_view_terminate_web_process (s->view);   // reported as a crash, and handled as one
        }
        return G_SOURCE_CONTINUE;
    }

    if (! isOurUri (*s, webkit_web_view_get_uri (s->view)))
        return G_SOURCE_CONTINUE;

    s->probeSentAt = g_get_monotonic_time();
    webkit_web_view_evaluate_javascript (s->view, "0", -1, nullptr, nullptr, nullptr, onProbeAnswered, GUINT_TO_POINTER (s->id));
    return G_SOURCE_CONTINUE;
}

//==============================================================================
// Answers to evaluate requests (used to reach into the page from tests and tools)

struct Evaluation
{
    guint session;
    guint32 request;
};

void onEvaluated (GObject* source, GAsyncResult* result, gpointer data)
{
    const auto evaluation = *static_cast<Evaluation*> (data);
    delete static_cast<Evaluation*> (data);

    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

    vantorel::wire::Writer w;
    w.u32 (evaluation.request);

    if (value == nullptr)
    {
        w.u8 (0);
        w.str (error != nullptr ? error->message : "error");
    }
    else
    {
        gchar* json = jsc_value_is_undefined (value) ? nullptr : jsc_value_to_json (value, 0);
        w.u8 (1);
        w.str (json != nullptr ? json : "null");
        g_free (json);
        g_object_unref (value);
    }
    if (error != nullptr)
        g_error_free (error);

    if (auto* s = findSession (evaluation.session))
        post (*s, Kind::evaluated, w);
}

//==============================================================================

// Our windows live inside a window of the plug-in's, which can vanish with the
// plug-in at any moment; X then reports errors about windows that are gone.
// GDK's own handler would end the process over them, so this one only notes
// them. (The socket tells us soon enough that the plug-in has gone.)
int lastXError = 0;

int noteXError (Display*, XErrorEvent* event)
{
    lastXError = event->error_code;
    return 0;
}

bool windowExists (Window window)
{
    auto* display = gdk_display_get_default();
    if (! GDK_IS_X11_DISPLAY (display))
        return false;

    auto* x = GDK_DISPLAY_XDISPLAY (display);
    XSync (x, False);
    lastXError = 0;
    XWindowAttributes attributes;
    const auto status = XGetWindowAttributes (x, window, &attributes);
    return status != 0 && lastXError == 0;
}

void applyVisibility (Session& s)
{
    if (s.plug == nullptr)
        return;
    if (s.wantVisible)
        gtk_widget_show (s.plug);
    else
        gtk_widget_hide (s.plug);
}

// Turns on one of the engine's features by its identifier; false where this
// version has no such feature.
bool enableFeature (WebKitSettings* settings, const char* identifier)
{
    bool found = false;
   #if WEBKIT_CHECK_VERSION(2, 42, 0)
    auto* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length (features); ++i)
    {
        auto* feature = webkit_feature_list_get (features, i);
        if (std::strcmp (webkit_feature_get_identifier (feature), identifier) == 0)
        {
            webkit_settings_set_feature_enabled (settings, feature, TRUE);
            found = true;
        }
    }
    webkit_feature_list_unref (features);
   #else
    (void) settings;
    (void) identifier;
   #endif
    return found;
}

// The top-level window of the host that holds an X window: the one just below the root.
Window hostTopLevel (Display* display, Window w)
{
    for (int depth = 0; depth < 64 && w != 0; ++depth)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        if (parent == root || parent == 0)
            return w;
        w = parent;
    }
    return 0;
}

// Where the folder a file was last opened from is kept: beside the page's
// storage, so every trainer window of this user starts there.
std::string lastFolderPath (const Session& s)  { return s.dataFolder + "/last-open-folder"; }

std::string readLastFolder (const Session& s)
{
    gchar* text = nullptr;
    std::string folder;
    if (g_file_get_contents (lastFolderPath (s).c_str(), &text, nullptr, nullptr) && text != nullptr)
        folder = text;
    g_free (text);
    return g_file_test (folder.c_str(), G_FILE_TEST_IS_DIR) ? folder : std::string();
}

struct FileChoice
{
    guint session;
    WebKitFileChooserRequest* request;
};

void onFileChosen (GtkDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<FileChoice> choice (static_cast<FileChoice*> (data));
    auto* chooser = GTK_FILE_CHOOSER (dialog);
    if (auto* s = findSession (choice->session); s != nullptr && s->fileDialog == GTK_WIDGET (dialog))
        s->fileDialog = nullptr;
    if (response == GTK_RESPONSE_ACCEPT)
    {
        std::vector<gchar*> names;
        for (auto* it = gtk_file_chooser_get_filenames (chooser); it != nullptr; it = g_slist_delete_link (it, it))
            names.push_back (static_cast<gchar*> (it->data));
        if (! names.empty())
        {
            if (auto* s = findSession (choice->session); s != nullptr && ! s->dataFolder.empty())
                if (gchar* folder = g_path_get_dirname (names.front()))
                {
                    g_mkdir_with_parents (s->dataFolder.c_str(), 0700);
                    g_file_set_contents (lastFolderPath (*s).c_str(), folder, -1, nullptr);
                    g_free (folder);
                }
            names.push_back (nullptr);
            webkit_file_chooser_request_select_files (choice->request, names.data());
        }
        else
        {
            webkit_file_chooser_request_cancel (choice->request);
        }
        for (auto* name : names)
            g_free (name);
    }
    else
    {
        webkit_file_chooser_request_cancel (choice->request);
    }
    g_object_unref (choice->request);
    gtk_widget_destroy (GTK_WIDGET (dialog));
}

// The page asked for a file (an <input type="file">): a file dialog of our own,
// over the host's window and starting in the folder last used. It runs without
// blocking the main loop, which serves the other views meanwhile.
gboolean onRunFileChooser (WebKitWebView*, WebKitFileChooserRequest* request, gpointer id)
{
    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s == nullptr || s->fileDialog != nullptr)
    {
        webkit_file_chooser_request_cancel (request);
        return TRUE;
    }

    auto* dialog = gtk_file_chooser_dialog_new ("Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                "_Cancel", GTK_RESPONSE_CANCEL,
                                                "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER (dialog);
    gtk_file_chooser_set_select_multiple (chooser, webkit_file_chooser_request_get_select_multiple (request));
    if (auto* filter = webkit_file_chooser_request_get_mime_types_filter (request))
        gtk_file_chooser_set_filter (chooser, filter);
    if (const auto folder = readLastFolder (*s); ! folder.empty())
        gtk_file_chooser_set_current_folder (chooser, folder.c_str());
    gtk_window_set_position (GTK_WINDOW (dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above (GTK_WINDOW (dialog), TRUE);
    gtk_widget_realize (dialog);

    auto* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY (display) && s->window != 0)
        if (const auto top = hostTopLevel (GDK_DISPLAY_XDISPLAY (display), s->window); top != 0)
            if (auto* host = gdk_x11_window_foreign_new_for_display (display, top))
            {
                gdk_window_set_transient_for (gtk_widget_get_window (dialog), host);
                g_object_unref (host);
            }

    g_object_ref (request);
    auto* choice = new FileChoice { s->id, request };
    g_signal_connect (dialog, "response", G_CALLBACK (onFileChosen), choice);
    s->fileDialog = dialog;
    gtk_widget_show (dialog);
    return TRUE;
}

bool useCompositing (bool engineCanDamageOnly);

WebKitWebContext* contextFor (const std::string& dataFolder)
{
    if (auto it = helper.contexts.find (dataFolder); it != helper.contexts.end())
        return it->second;

    gchar* cacheFolder = g_build_filename (dataFolder.c_str(), "cache", nullptr);
    auto* dataManager = webkit_website_data_manager_new ("base-data-directory", dataFolder.c_str(),
                                                         "base-cache-directory", cacheFolder,
                                                         nullptr);
    g_free (cacheFolder);

    auto* context = webkit_web_context_new_with_website_data_manager (dataManager);
    g_object_unref (dataManager);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    helper.contexts[dataFolder] = context;
    return context;
}

void registerScheme (WebKitWebContext* context, const std::string& scheme)
{
    auto& known = helper.schemes[context];
    if (std::find (known.begin(), known.end(), scheme) != known.end())
        return;
    known.push_back (scheme);
    webkit_web_context_register_uri_scheme (context, scheme.c_str(), onSchemeRequest, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure (webkit_web_context_get_security_manager (context), scheme.c_str());
}

// The plug-in's window is there: the view is made and plugged into it.
void embed (Session& s)
{
    auto* context = contextFor (s.dataFolder);
    registerScheme (context, s.scheme);
    const auto data = GUINT_TO_POINTER (s.id);

    s.content = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new (s.userScript.c_str(),
                                           WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                           nullptr, nullptr);
    webkit_user_content_manager_add_script (s.content, script);
    webkit_user_script_unref (script);
    g_signal_connect (s.content, (std::string ("script-message-received::") + messageHandlerName).c_str(),
                      G_CALLBACK (onScriptMessage), data);
    webkit_user_content_manager_register_script_message_handler (s.content, messageHandlerName);

    s.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                            "web-context", context,
                                            "user-content-manager", s.content,
                                            nullptr));
    g_object_ref_sink (s.view);

    auto* settings = webkit_web_view_get_settings (s.view);
    webkit_settings_set_enable_javascript (settings, TRUE);
    webkit_settings_set_enable_html5_local_storage (settings, TRUE);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    const bool canDamageOnly = enableFeature (settings, "UseDamagingInformationForCompositing");
    if (! helper.compositingDecided)
    {
        helper.compositingDecided = true;
        helper.composited = useCompositing (canDamageOnly);
    }
    applyDrawing (settings);

    GdkRGBA background { ((s.background >> 16) & 0xff) / 255.0, ((s.background >> 8) & 0xff) / 255.0,
                         (s.background & 0xff) / 255.0, ((s.background >> 24) & 0xff) / 255.0 };
    webkit_web_view_set_background_color (s.view, &background);

    g_signal_connect (s.view, "decide-policy", G_CALLBACK (onDecidePolicy), data);
    g_signal_connect (s.view, "load-changed", G_CALLBACK (onLoadChanged), data);
    g_signal_connect (s.view, "load-failed", G_CALLBACK (onLoadFailed), data);
    g_signal_connect (s.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), data);
    g_signal_connect (s.view, "run-file-chooser", G_CALLBACK (onRunFileChooser), data);
    s.probeTimer = g_timeout_add (probeIntervalMs, probeResponsiveness, data);

    s.plug = gtk_plug_new (s.window);
    g_object_ref_sink (s.plug);
    gtk_container_add (GTK_CONTAINER (s.plug), GTK_WIDGET (s.view));
    gtk_widget_show (GTK_WIDGET (s.view));
    applyVisibility (s);

    // The embedder went away (the plug-in closed its window): nothing left to show.
    g_signal_connect (s.plug, "delete-event", G_CALLBACK (+[] (GtkWidget*, GdkEvent*, gpointer id) -> gboolean
    {
        if (auto* closed = findSession (GPOINTER_TO_UINT (id)))
            sayGoodbye (*closed);
        return TRUE;
    }), data);

    vantorel::wire::Writer w;
    w.u32 ((std::uint32_t) getpid());
    post (s, Kind::ready, w);
}

// The plug-in creates the window just before it asks for the view; its requests
// may take a moment to reach the X server. Looked for without blocking the main
// loop, which serves the other views meanwhile.
gboolean checkWindow (gpointer id)
{
    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s == nullptr)
        return G_SOURCE_REMOVE;

    if (windowExists (s->window))
    {
        s->windowTimer = 0;
        embed (*s);
        return G_SOURCE_REMOVE;
    }
    if (++s->windowChecks >= windowWaitChecks)
    {
        s->windowTimer = 0;
        sayGoodbye (*s);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void configure (Session& s, vantorel::wire::Reader& r)
{
    s.window = (Window) r.u64();
    s.dataFolder = r.str();
    s.scheme = r.str();
    s.userScript = r.str();
    s.background = r.u32();
    const auto flags = r.u32();
    s.engineErrorPage = (flags & 1u) != 0;

    if (r.failed() || s.view != nullptr || s.windowTimer != 0 || s.scheme.empty())
        return sayGoodbye (s);

    if (checkWindow (GUINT_TO_POINTER (s.id)) == G_SOURCE_CONTINUE)
        s.windowTimer = g_timeout_add (windowCheckIntervalMs, checkWindow, GUINT_TO_POINTER (s.id));
}

// Composited, the engine paints and composites off the page's thread, which is
// free for the next note as soon as a frame is recorded; not composited, that
// thread paints every frame itself, and a note arriving meanwhile waits (5 to
// 25 ms for a note's staff and keys without a GPU). Compositing pays only where
// the engine composites just what was damaged (a feature it may lack, off by
// default): otherwise software GL draws the whole view again every frame, some
// 10 ms whatever changed. VANTOREL_WEBVIEW_COMPOSITING=on or off decides it for
// a machine whose GL misbehaves either way.
bool useCompositing (bool engineCanDamageOnly)
{
    const char* forced = std::getenv ("VANTOREL_WEBVIEW_COMPOSITING");
    if (forced != nullptr && std::strcmp (forced, "on") == 0)
        return true;
    if (forced != nullptr && std::strcmp (forced, "off") == 0)
        return false;
    return engineCanDamageOnly;
}

void applyDrawing (WebKitSettings* settings)
{
    webkit_settings_set_hardware_acceleration_policy (settings, helper.composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void handleFrame (Session& s, Kind kind, const std::string& body)
{
    vantorel::wire::Reader r (body);

    switch (kind)
    {
        case Kind::configure:
            configure (s, r);
            break;

        case Kind::ping:
        {
            // Answered from the main loop: a loop that is stuck answers nothing.
            vantorel::wire::Writer w;
            w.u32 (r.u32());
            post (s, Kind::pong, w);
            break;
        }

        case Kind::navigate:
        {
            const auto url = r.str();
            if (! r.failed() && s.view != nullptr)
                webkit_web_view_load_uri (s.view, url.c_str());
            break;
        }

        case Kind::evaluate:
        {
            const auto id = r.u32();
            const auto code = r.str();
            if (r.failed() || s.view == nullptr)
                break;
            webkit_web_view_evaluate_javascript (s.view, code.data(), (gssize) code.size(), nullptr, nullptr, nullptr,
                                                 id != 0 ? onEvaluated : nullptr,
                                                 id != 0 ? new Evaluation { s.id, id } : nullptr);
            break;
        }

        case Kind::resource:
        {
            const auto id = r.u32();
            const bool found = r.u8() != 0;
            const auto mime = r.str();
            const auto bytes = r.str();
            if (! r.failed())
                answerRequest (s, id, found, mime, bytes);
            break;
        }

        case Kind::zoom:
        {
            const auto thousandths = r.u32();
            if (! r.failed() && thousandths > 0 && s.view != nullptr)
                webkit_web_view_set_zoom_level (s.view, thousandths / 1000.0);
            break;
        }

        case Kind::visibility:
        {
            const bool visible = r.u8() != 0;
            if (! r.failed())
            {
                s.wantVisible = visible;
                applyVisibility (s);
            }
            break;
        }

        default:
            break;   // unknown or not meant for this side
    }
}

gboolean onReadable (gint fd, GIOCondition condition, gpointer id)
{
    auto* s = findSession (GPOINTER_TO_UINT (id));
    if (s == nullptr)
        return G_SOURCE_REMOVE;

    if ((condition & G_IO_IN) != 0)
    {
        char buffer[65536];
        for (;;)
        {
            const auto n = recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
            if (n > 0)
            {
                s->in.append (buffer, (std::size_t) n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;

            // End of stream or a failed socket: the plug-in has closed this view.
            s->readWatch = 0;
            endSession (*s);
            return G_SOURCE_REMOVE;
        }

        Kind kind;
        std::string body;
        while (! s->ended && ! helper.closing && s->in.next (kind, body))
            handleFrame (*s, kind, body);

        if (! s->ended && s->in.isBroken())
        {
            s->readWatch = 0;
            endSession (*s);
            return G_SOURCE_REMOVE;
        }
        return s->ended ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }

    s->readWatch = 0;
    endSession (*s);
    return G_SOURCE_REMOVE;
}

//==============================================================================
// Views come and go

// Frees what ended views left, from the main loop rather than from inside one
// of their own handlers.
gboolean sweepEndedSessions (gpointer)
{
    helper.sweepIdle = 0;
    for (auto it = helper.sessions.begin(); it != helper.sessions.end();)
        it = it->second->ended ? helper.sessions.erase (it) : std::next (it);

    // Started without a control socket, the helper lives as long as its one view.
    if (helper.controlFd < 0 && helper.sessions.empty())
        quit();
    return G_SOURCE_REMOVE;
}

// Tears the view down in order, so that the engine writes its storage, and
// closes the socket: the plug-in sees the end of its stream.
void endSession (Session& s)
{
    if (s.ended)
        return;
    s.ended = true;
    dropPendingRequests (s);

    for (auto* source : { &s.readWatch, &s.writeWatch, &s.probeTimer, &s.windowTimer, &s.paintCheckTimer })
        if (*source != 0)
        {
            g_source_remove (*source);
            *source = 0;
        }
    if (s.fd >= 0)
    {
        close (s.fd);
        s.fd = -1;
    }

    // A file dialog the page opened goes with its view, answered as cancelled.
    if (s.fileDialog != nullptr)
        gtk_dialog_response (GTK_DIALOG (s.fileDialog), GTK_RESPONSE_CANCEL);

    if (s.plug != nullptr)
    {
        gtk_widget_destroy (s.plug);
        g_object_unref (s.plug);
        s.plug = nullptr;
    }
    if (s.view != nullptr)    { g_object_unref (s.view); s.view = nullptr; }
    if (s.content != nullptr) { g_object_unref (s.content); s.content = nullptr; }

    if (helper.sweepIdle == 0)
        helper.sweepIdle = g_idle_add (sweepEndedSessions, nullptr);
}

void startSession (int fd)
{
    auto session = std::make_unique<Session>();
    auto& s = *session;
    s.id = helper.nextSessionId++;
    s.fd = fd;
    helper.sessions[s.id] = std::move (session);

    fcntl (fd, F_SETFD, FD_CLOEXEC);
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    s.readWatch = g_unix_fd_add (fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, GUINT_TO_POINTER (s.id));

    vantorel::wire::Writer w;
    w.u32 (vantorel::wire::protocolVersion);
    post (s, Kind::hello, w);
}

// Each message on the control socket is one byte carrying one view's socket.
// Its end means the plug-in has no more views for us.
gboolean onControl (gint fd, GIOCondition condition, gpointer)
{
    if ((condition & G_IO_IN) != 0)
    {
        for (;;)
        {
            char byte = 0;
            iovec data { &byte, 1 };
            alignas (cmsghdr) char space[CMSG_SPACE (sizeof (int))];
            msghdr message {};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = space;
            message.msg_controllen = sizeof (space);

            const auto n = recvmsg (fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return G_SOURCE_CONTINUE;
            if (n <= 0)
                break;

            for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                {
                    const auto count = (c->cmsg_len - CMSG_LEN (0)) / sizeof (int);
                    for (std::size_t i = 0; i < count; ++i)
                    {
                        int received;
                        std::memcpy (&received, CMSG_DATA (c) + i * sizeof (int), sizeof (int));
                        // Only sockets become views; anything else is closed unread.
                        int type = 0;
                        socklen_t length = sizeof (type);
                        if (i == 0 && getsockopt (received, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM)
                            startSession (received);
                        else
                            close (received);
                    }
                }
        }
    }

    helper.controlWatch = 0;
    quit();
    return G_SOURCE_REMOVE;
}

gboolean onSignal (gpointer)
{
    quit();
    return G_SOURCE_CONTINUE;
}

// Everything the plug-in's host had open stays with the host.
void closeOtherDescriptors (std::initializer_list<int> keep)
{
    if (auto* dir = opendir ("/proc/self/fd"))
    {
        const int own = dirfd (dir);
        std::vector<int> toClose;
        while (auto* entry = readdir (dir))
        {
            const int fd = std::atoi (entry->d_name);
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && fd > 2 && fd != own && std::find (keep.begin(), keep.end(), fd) == keep.end())
                toClose.push_back (fd);
        }
        closedir (dir);
        for (auto fd : toClose)
            close (fd);
    }
}

} // namespace

int main (int argc, char** argv)
{
    int fd = -1, control = -1;
    long parent = -1;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--fd") == 0)           fd = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--control") == 0) control = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--parent") == 0)  parent = std::atol (argv[i + 1]);
    }

    if (fd < 0)
    {
        std::fprintf (stderr, "usage: %s --fd <socket> [--control <socket>] --parent <pid>\n", argv[0]);
        return 2;
    }

    // Leave with the plug-in, even when it dies without closing the socket.
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (parent > 0 && getppid() != (pid_t) parent)
        return 0;

    closeOtherDescriptors ({ fd, control });
    std::signal (SIGPIPE, SIG_IGN);

    // The plug-in's window system connection falls back to ":0.0" when DISPLAY
    // is empty; ours must reach the same server.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":0.0", 1);

    // Set here, before GTK starts any thread, and inherited by the engine's
    // processes; a user's own settings win. They matter only where the view
    // composites (see configure()): layers are painted on the CPU by one thread
    // and software GL composites on the compositor's thread, so a page that draws
    // at the frame rate leaves the host's audio threads a core.
    setenv ("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    setenv ("WEBKIT_SKIA_CPU_PAINTING_THREADS", "1", 0);
    setenv ("LP_NUM_THREADS", "0", 0);

    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (&argc, &argv))
        return 3;
    XSetErrorHandler (noteXError);

    if (control >= 0)
    {
        helper.controlFd = control;
        fcntl (control, F_SETFD, FD_CLOEXEC);
        fcntl (control, F_SETFL, fcntl (control, F_GETFL) | O_NONBLOCK);
        helper.controlWatch = g_unix_fd_add (control, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onControl, nullptr);
    }
    g_unix_signal_add (SIGTERM, onSignal, nullptr);
    g_unix_signal_add (SIGINT, onSignal, nullptr);
    startSession (fd);

    gtk_main();

    // Orderly teardown, so the engine writes its storage before we leave.
    helper.closing = true;
    if (helper.controlWatch != 0) g_source_remove (helper.controlWatch);
    if (helper.controlFd >= 0)    close (helper.controlFd);

    for (auto& [id, session] : helper.sessions)
        endSession (*session);
    helper.sessions.clear();
    if (helper.sweepIdle != 0)    g_source_remove (helper.sweepIdle);
    for (auto& [folder, context] : helper.contexts)
        g_object_unref (context);

    // Let the engine's processes see the views go before the process ends.
    while (gtk_events_pending())
        gtk_main_iteration_do (FALSE);

    return 0;
}
