/*
 * Runs HTTP requests with libcurl's multi interface on one thread of its own. The public methods
 * only queue tasks; the thread runs these between passes over the sockets, and it alone touches
 * the transfers while it lives. A request is created, sent, and then read piece by piece: curl's
 * callbacks collect the head and buffer the body, and deliver hands the buffer to waiting readers.
 * A request is forgotten once its end has been handed out, its whole body has gone with the head,
 * it failed before a head, or it was cancelled.
 */
#include "http_client.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "framework/curl.hpp"

namespace framework::http {
namespace {

bool iequals(std::string_view left, std::string_view right)
{
    // The sizes are compared first because std::equal reads as many characters from right as left
    // has.
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Line ends are cut only at the back, which is enough to turn the "\r\n" that closes a header
    // block into an empty text.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool is_followed_redirect(long status)
{
    // 304 is absent: it has no new place to go, so its head is the answer.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The usual name of a network failure, which the page's retry logic looks for in the text.
std::string_view network_error_name(CURLcode code, long os_error)
{
    // The system's error number is more exact and goes first; curl's own code decides only when
    // the number is not listed. A timeout that curl itself calls, with number 0, thus still gives
    // "ETIMEDOUT". The result is empty when neither is known, and complete then adds no name.
    switch (os_error) {
    case ECONNREFUSED: return "ECONNREFUSED";
    case ECONNRESET: return "ECONNRESET";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EHOSTUNREACH: return "EHOSTUNREACH";
    case ENETUNREACH: return "ENETUNREACH";
    case EPIPE: return "EPIPE";
    default: break;
    }
    if (code == CURLE_OPERATION_TIMEDOUT)
        return "ETIMEDOUT";
    if (code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR)
        return "ECONNRESET";
    return {};
}

// The jar holds session cookies, so it is created private before curl first writes it;
// curl keeps the mode when it replaces the file.
void prepare_cookie_jar(const std::filesystem::path &jar)
{
    std::error_code ignored;
    std::filesystem::create_directories(jar.parent_path(), ignored);
    // No O_TRUNC, so the cookies of an existing jar are kept. Failures here are not reported; the
    // client then starts all the same.
    int fd = ::open(jar.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

struct HttpClient::Impl {
    // One request from create to forget. curl holds pointers to this object and to its error_text,
    // header_list and request body, so it must not move while easy is set; the map therefore owns
    // it through a unique_ptr.
    struct Transfer {
        Impl *client{nullptr};
        std::uint64_t id{0};
        std::string key;
        FetchRequest request;
        curl::Easy easy;
        curl::HeaderList header_list;
        char error_text[CURL_ERROR_SIZE]{};

        std::function<void(Result<ResponseHead>)> on_head;
        bool head_with_body{false};  // the head waits for the end of the pass, to take the body along
        ResponseHead head;
        // Belongs to the current response only, and is reset at each status line along with the
        // headers.
        bool location_seen{false};
        bool head_published{false};
        // Kept across redirects, so that a cookie set by an intermediate response is still saved.
        bool cookie_seen{false};
        bool end_given{false};

        // Body bytes received but not yet taken by a reader.
        std::string buffer;
        bool paused{false};
        bool finished{false};
        // Set when the transfer broke. After the head has been handed over, the readers get it
        // once the buffered bytes are gone.
        std::optional<Error> failure;
        std::deque<std::function<void(Result<BodyChunk>)>> readers;
    };

    explicit Impl(ClientOptions o) : options(std::move(o))
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
        share = curl_share_init();
        // Cookies are shared between handles without lock callbacks. That works because the
        // handles are used on the client thread only, apart from the setup before it starts and
        // the teardown after it is joined.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        cookie_handle.reset(curl_easy_init());
        curl_easy_setopt(cookie_handle.get(), CURLOPT_SHARE, share);
        if (!options.cookie_jar.empty()) {
            prepare_cookie_jar(options.cookie_jar);
            curl_easy_setopt(cookie_handle.get(), CURLOPT_COOKIEFILE, options.cookie_jar.c_str());
            curl_easy_setopt(cookie_handle.get(), CURLOPT_COOKIEJAR, options.cookie_jar.c_str());
            // Loads the cookies of the file at once. It needs the share and the file name set
            // before it, as this handle never performs a transfer that would load them.
            curl_easy_setopt(cookie_handle.get(), CURLOPT_COOKIELIST, "RELOAD");
        }
        // Comes last, because the loop uses the multi handle, the share and the cookie handle
        // straight away.
        thread = std::thread([this] { run(); });
    }

    ~Impl()
    {
        // Set before the wakeup, so that the loop sees it when poll returns. The join also means
        // that a callback must not destroy the client: the thread would wait for itself.
        stopping = true;
        curl_multi_wakeup(multi);
        thread.join();
        // The thread is gone, so these callbacks run on the destroying thread. Each waiting
        // callback gets its answer before the handles are released, and the easy handles must be
        // gone before the share and the multi handle are cleaned up.
        for (auto &[id, transfer] : transfers)
            fail_waiting(*transfer, Error{ErrorCode::Unavailable, std::string{messages::cancelled}});
        for (auto &[id, transfer] : transfers)
            release(*transfer);
        transfers.clear();
        // Cleaning up the handle that names the jar writes it one last time.
        cookie_handle.reset();
        curl_share_cleanup(share);
        curl_multi_cleanup(multi);
    }

    // Work for the client thread, queued from any thread.
    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(queue_mutex);
            queue.push_back(std::move(task));
        }
        curl_multi_wakeup(multi);
    }

    void run()
    {
        // The order within a pass matters: finished transfers are noted before the due heads go
        // out, so a small response that ended in this pass takes its body along.
        while (!stopping) {
            int running = 0;
            curl_multi_perform(multi, &running);
            drain_messages();
            hand_due_heads();
            run_queued();
            // Returns early on socket activity, a curl timer or a wakeup. A wakeup that comes
            // before the call makes it return at once, so a task queued just after run_queued does
            // not wait out the second.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // Tasks queued before the stop still run, so their callbacks are answered here or by the
        // destructor.
        run_queued();
    }

    void run_queued()
    {
        std::deque<std::function<void()>> tasks;
        {
            // The lock covers the swap only. Tasks run without it, so a callback may call the
            // client again; what it queues runs in a later round.
            std::lock_guard lock(queue_mutex);
            tasks.swap(queue);
        }
        for (auto &task : tasks)
            task();
    }

    void drain_messages()
    {
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer *transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&transfer));
            // The result is passed by value because complete removes the handle, after which
            // curl's message is no longer valid.
            if (transfer)
                complete(*transfer, message->data.result);
        }
    }

    // Settles a transfer that curl has ended. It may forget the transfer, so the caller must not
    // use the reference afterwards. Error details, status and URL are read from the easy handle,
    // hence before release.
    void complete(Transfer &transfer, CURLcode code)
    {
        transfer.finished = true;
        if (code != CURLE_OK) {
            std::string detail = transfer.error_text[0] ? transfer.error_text : curl_easy_strerror(code);
            long os_error = 0;
            curl_easy_getinfo(transfer.easy.get(), CURLINFO_OS_ERRNO, &os_error);
            if (auto name = network_error_name(code, os_error); !name.empty())
                detail += " (" + std::string{name} + ")";
            transfer.failure = Error{code == CURLE_OPERATION_TIMEDOUT ? ErrorCode::Timeout : ErrorCode::Unavailable,
                                     "error sending request for url (" + transfer.request.url + "): " + detail};
        }
        if (transfer.cookie_seen)
            flush_cookies();
        // A failure after the head takes the other path: it stays in the transfer until a reader
        // asks for it.
        if (!transfer.head_published && transfer.failure) {
            // No response to read: the page learns of the failure from its send and nothing is left.
            fail_waiting(transfer, *transfer.failure);
            forget(transfer.id);
            return;
        }
        publish_head(transfer);
        release(transfer);
        // Still set only for a head that was waiting for its body, as publish_head has already
        // called the others.
        if (transfer.on_head) {
            hand_head(transfer);
            return;
        }
        deliver(transfer);
    }

    void start(Transfer &transfer)
    {
        transfer.easy.reset(curl_easy_init());
        CURL *easy = transfer.easy.get();
        const auto &request = transfer.request;
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        // The second option holds redirects to the same two protocols as the first URL.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
        // Streams stay open for hours: no total timeout, but dead peers are noticed.
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        // Larger reads mean fewer trips through the loop for big bodies; small events still come at once.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
        // Keeps curl from using signals, which affect the whole process, for its timeouts on this
        // thread.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        // Otherwise the "200" with which a proxy answers CONNECT would reach on_header_line and be
        // published as the response head.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
        // An empty file name switches the cookie engine on; the cookies themselves are shared.
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header_line);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body_data);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

        set_method(easy, request);
        transfer.header_list = build_header_list(request);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_list.get());

        // Only registers the handle; the bytes move in the next curl_multi_perform of the loop.
        curl_multi_add_handle(multi, easy);
    }

    static void set_method(CURL *easy, const FetchRequest &request)
    {
        // NOBODY also tells curl not to wait for the body that a HEAD response announces but never
        // sends. POST needs no custom verb, since setting POSTFIELDS below selects it.
        if (request.method == "HEAD")
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        else if (request.method != "GET" && request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // A POST without a body still sets both fields, with size 0, so curl sends an empty body
        // and does not look for a read callback. curl does not copy the data: the request has to
        // live as long as the handle. The size goes explicitly because the body may contain NUL
        // bytes.
        if (request.has_body || request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    static curl::HeaderList build_header_list(const FetchRequest &request)
    {
        curl::HeaderList list;
        bool has_content_type = false;
        for (const auto &[name, value] : request.headers) {
            has_content_type = has_content_type || iequals(name, "content-type");
            // curl takes "Name:" as an order to remove the header, and "Name;" as a header with an
            // empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            curl::append(list, line.c_str());
        }
        // curl would otherwise add a form content type and wait for "100 Continue" on large bodies.
        if (!has_content_type && (request.has_body || request.method == "POST"))
            curl::append(list, "Content-Type:");
        curl::append(list, "Expect:");
        return list;
    }

    // Called by curl for one header line at a time, across redirects and interim responses. Each
    // status line starts the head afresh, so only the last response's headers remain. Every path
    // returns the full size, as any other number makes curl abort the transfer.
    static size_t on_header_line(char *data, size_t size, size_t count, void *user)
    {
        auto &transfer = *static_cast<Transfer *>(user);
        std::string_view line(data, size * count);
        auto &self = *transfer.client;
        if (line.starts_with("HTTP/")) {
            transfer.head.headers.clear();
            transfer.location_seen = false;
            // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the text from 13 on, "Not
            // Found", is kept. Without a second space the status text is empty.
            auto first = line.find(' ');
            auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
            transfer.head.status_text = second == std::string_view::npos ? "" : std::string{trim(line.substr(second + 1))};
            return size * count;
        }
        if (trim(line).empty()) {
            self.end_of_headers(transfer);
            return size * count;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return size * count;
        auto name = trim(line.substr(0, colon));
        auto value = trim(line.substr(colon + 1));
        transfer.location_seen = transfer.location_seen || iequals(name, "location");
        transfer.cookie_seen = transfer.cookie_seen || iequals(name, "set-cookie");
        transfer.head.headers.emplace_back(std::string{name}, std::string{value});
        return size * count;
    }

    void end_of_headers(Transfer &transfer)
    {
        long status = 0;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        // Interim responses such as 103 are followed by another head, which is the one to publish.
        if (status < 200)
            return;
        // curl goes on to the next address by itself, so this head is not the page's. A 302
        // without Location ends the request and is published.
        if (is_followed_redirect(status) && transfer.location_seen)
            return;
        publish_head(transfer);
        // Saved now and not only in complete, because a stream can stay open long after its head.
        if (transfer.cookie_seen)
            flush_cookies();
    }

    static size_t on_body_data(char *data, size_t size, size_t count, void *user)
    {
        auto &transfer = *static_cast<Transfer *>(user);
        auto &self = *transfer.client;
        // Makes sure that the head is always published before the first body bytes.
        if (!transfer.head_published)
            self.publish_head(transfer);
        // The limit is tested before appending, so the buffer may pass it by one write: with a
        // limit of 100 and 90 bytes held, 30 more are taken and the next write pauses. On a pause
        // curl keeps the refused bytes and offers them again after read_body resumes, so they must
        // not be appended here.
        if (transfer.buffer.size() >= self.options.max_buffered_bytes) {
            transfer.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        transfer.buffer.append(data, size * count);
        self.deliver(transfer);
        return size * count;
    }

    void publish_head(Transfer &transfer)
    {
        if (transfer.head_published)
            return;
        transfer.head_published = true;
        // The effective URL is the one after redirects, which may differ from the requested one.
        if (transfer.easy) {
            curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &transfer.head.status);
            char *url = nullptr;
            curl_easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &url);
            transfer.head.url = url ? url : transfer.request.url;
        }
        if (transfer.head_with_body) {
            // An id and not a pointer, since the request may be forgotten before the list is
            // worked off.
            heads_due.push_back(transfer.id);
            return;
        }
        // Cleared before the call, so that the head is handed over once. This may run inside
        // curl's header callback.
        if (auto callback = std::exchange(transfer.on_head, nullptr))
            callback(transfer.head);
    }

    // The heads held back while the pass over the sockets went on: by now each response has taken in
    // whatever arrived with its head, and a small one has often ended.
    void hand_due_heads()
    {
        // Skips requests that complete has already settled: they are gone from the map, or
        // hand_head finds their callback empty.
        for (auto id : std::exchange(heads_due, {}))
            if (auto *transfer = find(id))
                hand_head(*transfer);
    }

    // A body that has ended goes with the head, and with it the request is over.
    void hand_head(Transfer &transfer)
    {
        auto callback = std::exchange(transfer.on_head, nullptr);
        if (!callback)
            return;
        // An ended response with no body bytes also counts as whole. If the transfer is still
        // running or has failed, the head goes alone and the request stays, so that read_body can
        // fetch the rest or the failure.
        const bool whole = transfer.finished && !transfer.failure;
        ResponseHead head = transfer.head;
        if (whole)
            head.body = std::exchange(transfer.buffer, {});
        callback(std::move(head));
        if (whole)
            forget(transfer.id);
    }

    // Hands buffered data, the end of the body or its failure to the waiting readers. Once the
    // end has been handed out the request is forgotten, so this is the caller's last use of it.
    void deliver(Transfer &transfer)
    {
        // A reader takes the whole buffer in one piece. With 300 bytes held and two readers, the
        // first gets 300 and the second waits, or gets the end if the transfer is finished. A
        // failure comes after the bytes that arrived before it.
        while (!transfer.readers.empty() && (!transfer.buffer.empty() || transfer.finished)) {
            auto reader = std::move(transfer.readers.front());
            transfer.readers.pop_front();
            if (!transfer.buffer.empty()) {
                reader(BodyChunk{std::exchange(transfer.buffer, {}), false});
                continue;
            }
            transfer.end_given = true;
            if (transfer.failure)
                reader(*transfer.failure);
            else
                reader(BodyChunk{{}, true});
        }
        // Never reached from on_body_data, where finished is still false. That matters because
        // forget removes the handle, which curl does not allow inside its callbacks.
        if (transfer.end_given)
            forget(transfer.id);
    }

    void fail_waiting(Transfer &transfer, const Error &error)
    {
        if (auto callback = std::exchange(transfer.on_head, nullptr))
            callback(error);
        // Moved out before the calls, so no reader can be answered twice.
        auto readers = std::exchange(transfer.readers, {});
        for (auto &reader : readers)
            reader(error);
    }

    void release(Transfer &transfer)
    {
        // Can be called again after complete, when easy is already empty. The handle leaves the
        // multi handle before it is destroyed, and the header list goes last because curl only
        // points to it.
        if (transfer.easy) {
            curl_multi_remove_handle(multi, transfer.easy.get());
            transfer.easy.reset();
        }
        transfer.header_list.reset();
    }

    void forget(std::uint64_t id)
    {
        auto found = transfers.find(id);
        if (found == transfers.end())
            return;
        auto &transfer = *found->second;
        if (!transfer.key.empty()) {
            auto keyed = keys.find(transfer.key);
            // A key may have been reused: if "a" named request 1 and now names 2, forgetting 1
            // must leave "a" in place.
            if (keyed != keys.end() && keyed->second == transfer.id)
                keys.erase(keyed);
        }
        release(transfer);
        // Destroys the Transfer, so any reference to it is dead from here on.
        transfers.erase(found);
    }

    void send(std::uint64_t id, std::function<void(Result<ResponseHead>)> on_head, bool with_body)
    {
        post([this, id, with_body, on_head = std::move(on_head)]() mutable {
            auto *transfer = find(id);
            // A set easy means already sent, and a published head means already answered, so a
            // request cannot be started twice.
            if (!transfer || transfer->easy || transfer->head_published) {
                on_head(Error{ErrorCode::NotFound, std::string{messages::unknown_request}});
                return;
            }
            transfer->on_head = std::move(on_head);
            transfer->head_with_body = with_body;
            start(*transfer);
        });
    }

    void cancel_now(std::uint64_t id)
    {
        auto *transfer = find(id);
        if (!transfer)
            return;
        // Goes before forget, which destroys the callbacks along with the transfer.
        fail_waiting(*transfer, Error{ErrorCode::Unavailable, std::string{messages::cancelled}});
        forget(id);
    }

    void flush_cookies()
    {
        if (!options.cookie_jar.empty())
            curl_easy_setopt(cookie_handle.get(), CURLOPT_COOKIELIST, "FLUSH");
    }

    Transfer *find(std::uint64_t id)
    {
        auto found = transfers.find(id);
        return found == transfers.end() ? nullptr : found->second.get();
    }

    ClientOptions options;
    CURLM *multi{nullptr};
    CURLSH *share{nullptr};
    curl::Easy cookie_handle;
    std::atomic<bool> stopping{false};
    // Atomic because create takes an id on the caller's thread. Ids start at 1.
    std::atomic<std::uint64_t> next_id{1};
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;  // client thread only
    std::map<std::string, std::uint64_t> keys;                     // client thread only
    std::vector<std::uint64_t> heads_due;                          // client thread only
    std::thread thread;
};

HttpClient::HttpClient(ClientOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is a complete type, as destroying m_impl needs.
HttpClient::~HttpClient() = default;

// The id is returned before the transfer exists on the client thread. That is enough, since tasks
// run in the order queued and a later send or cancel finds it. Nothing goes out until send.
std::uint64_t HttpClient::create(FetchRequest request, std::string key)
{
    auto id = m_impl->next_id++;
    m_impl->post([impl = m_impl.get(), id, request = std::move(request), key = std::move(key)]() mutable {
        auto transfer = std::make_unique<Impl::Transfer>();
        transfer->client = impl;
        transfer->id = id;
        transfer->request = std::move(request);
        // The key is copied into the map first, then moved into the transfer. A key used again
        // points to the newest request.
        if (!key.empty())
            impl->keys[key] = id;
        transfer->key = std::move(key);
        impl->transfers.emplace(id, std::move(transfer));
    });
    return id;
}

void HttpClient::send(std::uint64_t id, std::function<void(Result<ResponseHead>)> on_head)
{
    m_impl->send(id, std::move(on_head), false);
}

// The head waits for the end of the current socket pass. If the body has ended by then it comes in
// the head and the request is over, so a later read_body gets the unknown request error.
void HttpClient::send_with_body(std::uint64_t id, std::function<void(Result<ResponseHead>)> on_head)
{
    m_impl->send(id, std::move(on_head), true);
}

void HttpClient::read_body(std::uint64_t id, std::function<void(Result<BodyChunk>)> on_chunk)
{
    m_impl->post([impl = m_impl.get(), id, on_chunk = std::move(on_chunk)]() mutable {
        auto *transfer = impl->find(id);
        // Reading is possible only once the head is published; before that the answer is the same
        // as for an unknown id.
        if (!transfer || !transfer->head_published) {
            on_chunk(Error{ErrorCode::NotFound, std::string{messages::unknown_request}});
            return;
        }
        transfer->readers.push_back(std::move(on_chunk));
        // deliver may forget a finished request, so nothing may touch the transfer after it. The
        // handle is released by then too, leaving nothing to resume.
        if (transfer->finished) {
            impl->deliver(*transfer);
            return;
        }
        impl->deliver(*transfer);
        if (transfer->paused && transfer->buffer.size() < impl->options.max_buffered_bytes) {
            // Cleared before the call, because curl_easy_pause can run on_body_data at once, and
            // that may set it again.
            transfer->paused = false;
            curl_easy_pause(transfer->easy.get(), CURLPAUSE_CONT);
        }
    });
}

void HttpClient::cancel(std::uint64_t id)
{
    m_impl->post([impl = m_impl.get(), id] { impl->cancel_now(id); });
}

void HttpClient::cancel(const std::string &key)
{
    m_impl->post([impl = m_impl.get(), key] {
        // An unknown key, or that of a request already over, is ignored. cancel_now takes the id
        // by value, so forget may erase this entry meanwhile.
        auto keyed = impl->keys.find(key);
        if (keyed != impl->keys.end())
            impl->cancel_now(keyed->second);
    });
}

}  // namespace framework::http
