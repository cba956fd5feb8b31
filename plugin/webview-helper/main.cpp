// The trainer's web view on Linux: a small GTK program that the plug-in starts
// for each open editor. It embeds a WebKitGTK view into the editor's window
// (XEmbed: the plug-in hands over an X window id and this process plugs into it)
// and talks to the plug-in over one Unix stream socket, in the frames described
// in WireFormat.h. Running the engine here keeps GTK and WebKit out of the host
// process entirely.
//
//   vantorel-webview-helper --fd <socket fd> --parent <plug-in pid>
//
// The page is served from the plug-in's embedded resources through a custom URI
// scheme: every request travels over the socket and the plug-in answers it.
// Nothing is written to disk except the engine's own profile (local storage),
// and nothing listens on a network port. The helper quits when the socket
// closes, when the plug-in dies, or on SIGTERM/SIGINT.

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
#include <map>
#include <string>
#include <vector>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using vantorel::wire::Kind;
using vantorel::wire::LoadStage;

struct Helper
{
    int fd = -1;
    guint readWatch = 0, writeWatch = 0;
    vantorel::wire::FrameSplitter in;
    std::string out;
    std::size_t outStart = 0;
    bool closing = false;

    std::string scheme;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;

    guint32 nextRequestId = 1;
    std::map<guint32, WebKitURISchemeRequest*> pendingRequests;
    bool wantVisible = true;
    bool engineErrorPage = false;

    // The web process's crashes: the page is loaded again after each, up to
    // maxCrashesPerMinute in a minute; then a message with a retry button shows.
    std::vector<gint64> crashTimes;     // monotonic microseconds
    std::string lastPageUri;            // the last page of ours that loaded
    bool composited = false;

    // Responsiveness: a trivial script every probeIntervalMs; when one has had no
    // answer for unresponsiveAfterMs the web process is ended and counted as a crash.
    guint probeTimer = 0;
    gint64 probeSentAt = 0;             // 0: no probe waiting for its answer
};

Helper helper;

constexpr const char* messageHandlerName = "vantorelBridge";
constexpr std::size_t maxPendingOutput = 64u * 1024u * 1024u;
constexpr int maxCrashesPerMinute = 3;
constexpr guint probeIntervalMs = 2000;
constexpr gint64 unresponsiveAfterMs = 8000;

void quit()
{
    if (! helper.closing)
    {
        helper.closing = true;
        gtk_main_quit();
    }
}

//==============================================================================
// Socket output: never blocks the GTK main loop. What the socket does not take
// at once waits in `out` and is written when the socket is writable again.

gboolean onWritable (gint, GIOCondition, gpointer);

void flushOutput()
{
    while (helper.outStart < helper.out.size())
    {
        const auto n = send (helper.fd, helper.out.data() + helper.outStart,
                             helper.out.size() - helper.outStart, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            helper.outStart += (std::size_t) n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (helper.writeWatch == 0)
                helper.writeWatch = g_unix_fd_add (helper.fd, G_IO_OUT, onWritable, nullptr);
            return;
        }
        quit();   // the plug-in has gone
        return;
    }

    helper.out.clear();
    helper.outStart = 0;
}

gboolean onWritable (gint, GIOCondition, gpointer)
{
    helper.writeWatch = 0;
    flushOutput();
    return G_SOURCE_REMOVE;
}

void post (Kind kind, const vantorel::wire::Writer& w)
{
    if (helper.closing)
        return;
    if (helper.out.size() - helper.outStart > maxPendingOutput)
    {
        quit();   // the plug-in stopped reading long ago
        return;
    }
    helper.out += w.frame (kind);
    if (helper.writeWatch == 0)
        flushOutput();
}

//==============================================================================
// Serving the page

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const auto id = helper.nextRequestId++;
    helper.pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));

    const char* path = webkit_uri_scheme_request_get_path (request);
    vantorel::wire::Writer w;
    w.u32 (id);
    w.str (path != nullptr ? path : "");
    post (Kind::resourceRequest, w);
}

void answerRequest (guint32 id, bool found, const std::string& mime, const std::string& bytes)
{
    auto it = helper.pendingRequests.find (id);
    if (it == helper.pendingRequests.end())
        return;

    auto* request = it->second;
    helper.pendingRequests.erase (it);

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

void dropPendingRequests()
{
    for (auto& [id, request] : helper.pendingRequests)
    {
        auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "closed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
    }
    helper.pendingRequests.clear();
}

//==============================================================================
// Only our own pages: every navigation of any frame must stay on our scheme.

bool isOurUri (const char* uri)
{
    if (uri == nullptr)
        return false;
    const auto prefix = helper.scheme + ":";
    return std::strncmp (uri, prefix.c_str(), prefix.size()) == 0;
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        auto* request = webkit_navigation_action_get_request (action);
        const char* uri = webkit_uri_request_get_uri (request);

        if (isOurUri (uri) || (uri != nullptr && (std::strcmp (uri, "about:blank") == 0 || std::strcmp (uri, "about:srcdoc") == 0)))
        {
            webkit_policy_decision_use (decision);
            return TRUE;
        }
    }

    webkit_policy_decision_ignore (decision);   // other schemes and new windows
    return TRUE;
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    if (helper.view == nullptr || ! isOurUri (webkit_web_view_get_uri (helper.view)))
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
        post (Kind::pageMessage, w);
    }
    g_free (text);
}

void sendLoadEvent (LoadStage stage, const char* uri)
{
    vantorel::wire::Writer w;
    w.u8 ((std::uint8_t) stage);
    w.str (uri != nullptr ? uri : "");
    post (Kind::loadEvent, w);
}

void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    const char* uri = webkit_web_view_get_uri (view);
    switch (event)
    {
        case WEBKIT_LOAD_STARTED:   sendLoadEvent (LoadStage::started, uri); break;
        case WEBKIT_LOAD_COMMITTED: sendLoadEvent (LoadStage::committed, uri); break;
        case WEBKIT_LOAD_FINISHED:
            if (isOurUri (uri))
                helper.lastPageUri = uri;
            sendLoadEvent (LoadStage::finished, uri);
            break;
        default: break;
    }
}

// Returning TRUE keeps the engine's own error page away.
gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer)
{
    sendLoadEvent (LoadStage::failed, uri);
    return helper.engineErrorPage ? FALSE : TRUE;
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

bool useCompositing (bool engineCanDamageOnly);
void applyDrawing (WebKitSettings* settings);

void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer)
{
    if (helper.closing)
        return;
    helper.probeSentAt = 0;

    const auto now = g_get_monotonic_time();
    auto& times = helper.crashTimes;
    times.erase (std::remove_if (times.begin(), times.end(), [now] (gint64 t) { return now - t > 60 * G_USEC_PER_SEC; }),
                 times.end());
    times.push_back (now);

    // A crash while compositing may be the GL or DMA-BUF path: the rest of the
    // session draws without it, which is slower but cannot leave a blank view.
    if (helper.composited)
    {
        helper.composited = false;
        applyDrawing (webkit_web_view_get_settings (view));
    }

    const auto page = ! helper.lastPageUri.empty() ? helper.lastPageUri : std::string (helper.scheme + "://app/");
    if ((int) times.size() > maxCrashesPerMinute)
    {
        sendLoadEvent (LoadStage::engineGaveUp, page.c_str());
        times.clear();   // the retry button starts counting afresh
        webkit_web_view_load_html (view, gaveUpPage (page).c_str(), "about:blank");
        return;
    }

    sendLoadEvent (LoadStage::engineRestarted, webkit_web_view_get_uri (view));
    webkit_web_view_load_uri (view, page.c_str());
}

void onProbeAnswered (GObject* source, GAsyncResult* result, gpointer)
{
    if (auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, nullptr))
        g_object_unref (value);
    helper.probeSentAt = 0;
}

// A page stuck in a loop never answers; a busy one answers late. Only a page
// of ours is probed: the retry message and about:blank need no watching.
gboolean probeResponsiveness (gpointer)
{
    if (helper.view == nullptr || helper.closing)
        return G_SOURCE_CONTINUE;

    if (helper.probeSentAt != 0)
    {
        if (g_get_monotonic_time() - helper.probeSentAt > unresponsiveAfterMs * 1000)
        {
            helper.probeSentAt = 0;
            webkit_web_view_terminate_web_process (helper.view);   // reported as a crash, and handled as one
        }
        return G_SOURCE_CONTINUE;
    }

    if (! isOurUri (webkit_web_view_get_uri (helper.view)))
        return G_SOURCE_CONTINUE;

    helper.probeSentAt = g_get_monotonic_time();
    webkit_web_view_evaluate_javascript (helper.view, "0", -1, nullptr, nullptr, nullptr, onProbeAnswered, nullptr);
    return G_SOURCE_CONTINUE;
}

//==============================================================================
// Answers to evaluate requests (used to reach into the page from tests and tools)

void onEvaluated (GObject* source, GAsyncResult* result, gpointer userData)
{
    const auto id = (guint32) GPOINTER_TO_UINT (userData);
    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

    vantorel::wire::Writer w;
    w.u32 (id);

    if (value == nullptr)
    {
        w.u8 (0);
        w.str (error != nullptr ? error->message : "error");
        if (error != nullptr)
            g_error_free (error);
    }
    else
    {
        gchar* json = jsc_value_is_undefined (value) ? nullptr : jsc_value_to_json (value, 0);
        w.u8 (1);
        w.str (json != nullptr ? json : "null");
        g_free (json);
        g_object_unref (value);
    }
    post (Kind::evaluated, w);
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

void applyVisibility()
{
    if (helper.plug == nullptr)
        return;
    if (helper.wantVisible)
        gtk_widget_show (helper.plug);
    else
        gtk_widget_hide (helper.plug);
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

void configure (vantorel::wire::Reader& r)
{
    const auto windowId = (Window) r.u64();
    const auto dataFolder = r.str();
    helper.scheme = r.str();
    const auto userScript = r.str();
    const auto argb = r.u32();
    const auto flags = r.u32();
    helper.engineErrorPage = (flags & 1u) != 0;

    if (r.failed() || helper.view != nullptr || helper.scheme.empty())
        return quit();

    // The plug-in creates the window just before it starts us; give its
    // requests a moment to reach the X server.
    for (int attempt = 0; ! windowExists (windowId); ++attempt)
    {
        if (attempt >= 150)
            return quit();
        g_usleep (20 * 1000);
    }

    gchar* cacheFolder = g_build_filename (dataFolder.c_str(), "cache", nullptr);
    auto* dataManager = webkit_website_data_manager_new ("base-data-directory", dataFolder.c_str(),
                                                         "base-cache-directory", cacheFolder,
                                                         nullptr);
    g_free (cacheFolder);

    helper.context = webkit_web_context_new_with_website_data_manager (dataManager);
    g_object_unref (dataManager);
    webkit_web_context_set_cache_model (helper.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (helper.context, helper.scheme.c_str(), onSchemeRequest, nullptr, nullptr);

    auto* security = webkit_web_context_get_security_manager (helper.context);
    webkit_security_manager_register_uri_scheme_as_secure (security, helper.scheme.c_str());

    helper.content = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new (userScript.c_str(),
                                           WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                           nullptr, nullptr);
    webkit_user_content_manager_add_script (helper.content, script);
    webkit_user_script_unref (script);
    g_signal_connect (helper.content, (std::string ("script-message-received::") + messageHandlerName).c_str(),
                      G_CALLBACK (onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (helper.content, messageHandlerName);

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                 "web-context", helper.context,
                                                 "user-content-manager", helper.content,
                                                 nullptr));
    g_object_ref_sink (helper.view);

    auto* settings = webkit_web_view_get_settings (helper.view);
    webkit_settings_set_enable_javascript (settings, TRUE);
    webkit_settings_set_enable_html5_local_storage (settings, TRUE);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    helper.composited = useCompositing (enableFeature (settings, "UseDamagingInformationForCompositing"));
    applyDrawing (settings);

    GdkRGBA background { ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                         (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0 };
    webkit_web_view_set_background_color (helper.view, &background);

    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (helper.view, "load-failed", G_CALLBACK (onLoadFailed), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);
    helper.probeTimer = g_timeout_add (probeIntervalMs, probeResponsiveness, nullptr);

    helper.plug = gtk_plug_new (windowId);
    g_object_ref_sink (helper.plug);
    gtk_container_add (GTK_CONTAINER (helper.plug), GTK_WIDGET (helper.view));
    gtk_widget_show (GTK_WIDGET (helper.view));
    applyVisibility();

    // The embedder went away (the plug-in closed its window): nothing left to show.
    g_signal_connect (helper.plug, "delete-event", G_CALLBACK (+[] (GtkWidget*, GdkEvent*, gpointer) -> gboolean
    {
        quit();
        return TRUE;
    }), nullptr);

    vantorel::wire::Writer w;
    w.u32 ((std::uint32_t) getpid());
    post (Kind::ready, w);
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

void handleFrame (Kind kind, const std::string& body)
{
    vantorel::wire::Reader r (body);

    switch (kind)
    {
        case Kind::configure:
            configure (r);
            break;

        case Kind::ping:
        {
            // Answered from the main loop: a loop that is stuck answers nothing.
            vantorel::wire::Writer w;
            w.u32 (r.u32());
            post (Kind::pong, w);
            break;
        }

        case Kind::navigate:
        {
            const auto url = r.str();
            if (! r.failed() && helper.view != nullptr)
                webkit_web_view_load_uri (helper.view, url.c_str());
            break;
        }

        case Kind::evaluate:
        {
            const auto id = r.u32();
            const auto code = r.str();
            if (r.failed() || helper.view == nullptr)
                break;
            webkit_web_view_evaluate_javascript (helper.view, code.data(), (gssize) code.size(), nullptr, nullptr, nullptr,
                                                 id != 0 ? onEvaluated : nullptr, GUINT_TO_POINTER (id));
            break;
        }

        case Kind::resource:
        {
            const auto id = r.u32();
            const bool found = r.u8() != 0;
            const auto mime = r.str();
            const auto bytes = r.str();
            if (! r.failed())
                answerRequest (id, found, mime, bytes);
            break;
        }

        case Kind::zoom:
        {
            const auto thousandths = r.u32();
            if (! r.failed() && thousandths > 0 && helper.view != nullptr)
                webkit_web_view_set_zoom_level (helper.view, thousandths / 1000.0);
            break;
        }

        case Kind::visibility:
        {
            const bool visible = r.u8() != 0;
            if (! r.failed())
            {
                helper.wantVisible = visible;
                applyVisibility();
            }
            break;
        }

        default:
            break;   // unknown or not meant for this side
    }
}

gboolean onReadable (gint fd, GIOCondition condition, gpointer)
{
    if ((condition & G_IO_IN) != 0)
    {
        char buffer[65536];
        for (;;)
        {
            const auto n = recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
            if (n > 0)
            {
                helper.in.append (buffer, (std::size_t) n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;

            // End of stream or a failed socket: the plug-in has closed us.
            helper.readWatch = 0;
            quit();
            return G_SOURCE_REMOVE;
        }

        Kind kind;
        std::string body;
        while (! helper.closing && helper.in.next (kind, body))
            handleFrame (kind, body);

        if (helper.in.isBroken())
        {
            helper.readWatch = 0;
            quit();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    helper.readWatch = 0;
    quit();
    return G_SOURCE_REMOVE;
}

gboolean onSignal (gpointer)
{
    quit();
    return G_SOURCE_CONTINUE;
}

// Everything the plug-in's host had open stays with the host.
void closeOtherDescriptors (int keep)
{
    if (auto* dir = opendir ("/proc/self/fd"))
    {
        const int own = dirfd (dir);
        std::vector<int> toClose;
        while (auto* entry = readdir (dir))
        {
            const int fd = std::atoi (entry->d_name);
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && fd > 2 && fd != keep && fd != own)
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
    int fd = -1;
    long parent = -1;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--fd") == 0)          fd = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--parent") == 0) parent = std::atol (argv[i + 1]);
    }

    if (fd < 0)
    {
        std::fprintf (stderr, "usage: %s --fd <socket> --parent <pid>\n", argv[0]);
        return 2;
    }

    // Leave with the plug-in, even when it dies without closing the socket.
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (parent > 0 && getppid() != (pid_t) parent)
        return 0;

    closeOtherDescriptors (fd);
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

    helper.fd = fd;
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    helper.readWatch = g_unix_fd_add (fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, nullptr);
    g_unix_signal_add (SIGTERM, onSignal, nullptr);
    g_unix_signal_add (SIGINT, onSignal, nullptr);

    {
        vantorel::wire::Writer w;
        w.u32 (vantorel::wire::protocolVersion);
        post (Kind::hello, w);
    }

    gtk_main();

    // Orderly teardown, so the engine writes its storage before we leave.
    helper.closing = true;
    dropPendingRequests();

    if (helper.readWatch != 0)  g_source_remove (helper.readWatch);
    if (helper.writeWatch != 0) g_source_remove (helper.writeWatch);
    if (helper.probeTimer != 0) g_source_remove (helper.probeTimer);
    close (helper.fd);

    if (helper.plug != nullptr)
    {
        gtk_widget_destroy (helper.plug);
        g_object_unref (helper.plug);
    }
    if (helper.view != nullptr)   g_object_unref (helper.view);
    if (helper.content != nullptr) g_object_unref (helper.content);
    if (helper.context != nullptr) g_object_unref (helper.context);

    // Let the engine's processes see the views go before the process ends.
    while (gtk_events_pending())
        gtk_main_iteration_do (FALSE);

    return 0;
}
