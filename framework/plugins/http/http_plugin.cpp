#include <memory>

#include "fetch_args.hpp"
#include "framework/app.hpp"
#include "framework/plugins/simple_plugins.hpp"
#include "http_client.hpp"

namespace framework::http {
namespace {

// The page's fetch done by the shell: "fetch" registers the request (after the scope check),
// "fetch_send" sends it and answers with the response head, "fetch_read_body" answers with the
// next piece of the body, and the two cancel commands stop the transfer at once. "fetch_start"
// registers and sends in one call and answers with the head, which carries the whole body when it
// has already ended: a small answer crosses the bridge once instead of four times. Until its head
// arrives, the page stops such a request by the key it gave it ("fetch_cancel" with {key}).
class HttpPlugin final : public Plugin {
public:
    std::string_view name() const override { return "http"; }

    Result<void> initialize(App &app, const Json &) override
    {
        ClientOptions options;
        options.cookie_jar = app.paths().data_dir / "http-cookies.txt";
        const auto &context = app.context();
        options.user_agent = (context.config.product_name.empty() ? std::string{"Velmor"} : context.config.product_name) +
                             "/" + context.package.version_text;
        m_client = std::make_unique<HttpClient>(std::move(options));
        return {};
    }

    bool handle(App &, std::string_view command, Invocation &invocation, Responder &responder) override
    {
        if (!m_client) {
            responder.reject("the HTTP client is not running");
            return true;
        }
        if (command == "fetch") {
            auto request = parse_fetch_args(invocation.args, invocation.scopes);
            if (!request) {
                responder.answer(request.error());
                return true;
            }
            responder.resolve(m_client->create(std::move(*request)));
            return true;
        }
        if (command == "fetch_start") {
            start(invocation, responder);
            return true;
        }
        if (command == "fetch_cancel" && invocation.args.contains("key")) {
            auto key = parse_request_key(invocation.args, command);
            if (!key) {
                responder.answer(key.error());
                return true;
            }
            if (!key->empty())
                m_client->cancel(*key);
            responder.resolve(nullptr);
            return true;
        }
        if (command != "fetch_send" && command != "fetch_read_body" && command != "fetch_cancel" &&
            command != "fetch_cancel_body")
            return false;

        auto id = parse_request_id(invocation.args, command);
        if (!id) {
            responder.answer(id.error());
            return true;
        }
        if (command == "fetch_send") {
            m_client->send(*id, [responder, id = *id](Result<ResponseHead> head) {
                if (!head)
                    return responder.answer(head.error());
                responder.resolve(head_to_json(*head, id));
            });
        } else if (command == "fetch_read_body") {
            m_client->read_body(*id, [responder](Result<BodyChunk> chunk) {
                if (!chunk)
                    return responder.answer(chunk.error());
                responder.resolve(chunk_to_json(*chunk));
            });
        } else {
            m_client->cancel(*id);
            responder.resolve(nullptr);
        }
        return true;
    }

    // Stops open transfers and writes the cookie jar one last time.
    void on_exit(App &) override { m_client.reset(); }

private:
    void start(Invocation &invocation, Responder &responder)
    {
        constexpr std::string_view command = "fetch_start";
        auto request = parse_fetch_args(invocation.args, invocation.scopes, command);
        if (!request) {
            responder.answer(request.error());
            return;
        }
        auto key = parse_request_key(invocation.args, command);
        if (!key) {
            responder.answer(key.error());
            return;
        }
        auto id = m_client->create(std::move(*request), std::move(*key));
        m_client->send_with_body(id, [responder, id](Result<ResponseHead> head) {
            if (!head)
                return responder.answer(head.error());
            responder.resolve(head_to_json(*head, id));
        });
    }

    std::unique_ptr<HttpClient> m_client;
};

}  // namespace
}  // namespace framework::http

namespace framework::plugins {
std::unique_ptr<Plugin> http() { return std::make_unique<framework::http::HttpPlugin>(); }
}  // namespace framework::plugins
