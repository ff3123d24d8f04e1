/*
 * Answers requests for the app's own scheme from its assets. Each request arrives in a WebKit
 * callback, has its answer built on a worker, and returns to the main thread, where the answer
 * becomes a WebKit response. The settings given at registration are shared by all requests and
 * only read.
 */
#include "gtk/webkit_scheme.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <string>
#include <vector>

#include "framework/config.hpp"
#include "framework/context.hpp"
#include "framework/main_thread.hpp"
#include "framework/workers.hpp"

namespace framework::gtk {
namespace {

void free_body(gpointer data)
{
    delete static_cast<Bytes *>(data);
}

// The type is set twice: the response's own type decides whether WebKit shows the document at
// all, and the headers replace it for the page, where WebAssembly streaming needs the exact type.
void finish(WebKitURISchemeRequest *request, PageResponse answer)
{
    // The body moves to the heap because the stream reads it after this function has returned.
    // GBytes points into it without a copy, and free_body deletes it with the last reference.
    auto *body = new Bytes(std::move(answer.body));
    GBytes *bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_body, body);
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse *response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());

    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", answer.allow_origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!answer.security_policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", answer.security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// What every request needs, handed to the context at registration and deleted through free_source.
// Workers read it without a lock, so it must stay unchanged once registered.
struct Source {
    const AssetProvider *assets;
    std::string security_policy;
    std::vector<FrameHost> frame_hosts;
};

void free_source(gpointer data)
{
    delete static_cast<Source *>(data);
}

void on_request(WebKitURISchemeRequest *request, gpointer data)
{
    const auto *source = static_cast<const Source *>(data);
    std::string url = webkit_uri_scheme_request_get_uri(request);
    // Keeps the request alive across both thread hops; the matching unref follows finish on the
    // main thread.
    g_object_ref(request);
    workers::submit([source, request, url = std::move(url)] {
        // This answer stands when there are no assets or when building the real one throws: status
        // 500 as plain text, with the exception's message as body in the second case.
        PageResponse answer{500, "text/plain", std::string{app_origin}, {}};
        try {
            if (source->assets)
                answer = answer_scheme_request(*source->assets, url, source->security_policy, source->frame_hosts);
        } catch (const std::exception &error) {
            std::string text = error.what();
            answer.body.assign(text.begin(), text.end());
        }
        // WebKit's objects are touched on the main thread only, so the worker hands over just the
        // finished answer. The lambda is mutable so that the body can be moved out, not copied.
        main_thread::post([request, answer = std::move(answer)]() mutable {
            finish(request, std::move(answer));
            g_object_unref(request);
        });
    });
}

}  // namespace

void register_app_scheme(WebKitWebContext *context, const AssetProvider *assets, std::string security_policy,
                         std::vector<FrameHost> frame_hosts)
{
    const std::string scheme{app_scheme};
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), on_request, new Source{assets, std::move(security_policy), std::move(frame_hosts)},
        free_source);
    // Secure keeps pages of this scheme from counting as insecure content; CORS-enabled lets
    // cross-origin requests reach it, which the allow-origin header in finish then answers.
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace framework::gtk
