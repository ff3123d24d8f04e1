/*
 * Runs the client against a small server inside the same process and checks what reaches its
 * callbacks: heads, body pieces, failures and cancellations. Small helpers turn each callback into
 * a future with a time limit, so a test reads as a sequence of steps although the client answers
 * on its own thread. The usual order is create, send, then reads until `done`, after which the id
 * is no longer known. Where timing matters, a counting gate holds the server's handler back until
 * the test has seen what it needs. Locals used by a handler are declared before the server, so
 * that they outlive it.
 */
#include "http_client.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_http_server.hpp"

namespace framework::http {
namespace {

using framework::testing::TestConnection;
using framework::testing::TestHttpServer;
using framework::testing::TestRequest;
using namespace std::chrono_literals;

// Guards against a hang, not a speed check: a correct client answers long before this.
constexpr auto hang_guard = 20s;

// Turns a callback that does not come into an ordinary error, so the test fails in its own
// assertion instead of hanging. Giving up early is possible because the future comes from a
// promise: unlike one from std::async, its destructor does not block.
template <typename T>
Result<T> wait_for(std::future<Result<T>> future)
{
    if (future.wait_for(hang_guard) != std::future_status::ready)
        return Error{ErrorCode::Timeout, "no answer"};
    return future.get();
}

// Blocks until the head or the failure is there. On success the body still has to be read or the
// request cancelled, since this way of sending leaves the body to reads.
Result<ResponseHead> send(HttpClient &client, std::uint64_t id)
{
    // Shared between this function and the callback: std::function needs a copyable callable, and
    // after a timeout a late answer still finds a live promise to set.
    auto promise = std::make_shared<std::promise<Result<ResponseHead>>>();
    client.send(id, [promise](Result<ResponseHead> head) { promise->set_value(std::move(head)); });
    return wait_for(promise->get_future());
}

// Returns the future rather than waiting on it, so that a test can cancel the request while the
// head is still outstanding.
std::future<Result<ResponseHead>> send_with_body_async(HttpClient &client, std::uint64_t id)
{
    auto promise = std::make_shared<std::promise<Result<ResponseHead>>>();
    client.send_with_body(id, [promise](Result<ResponseHead> head) { promise->set_value(std::move(head)); });
    return promise->get_future();
}

// Leaves the read pending, which is what a test needs to cancel underneath it. read() is the same
// call with the wait added.
std::future<Result<BodyChunk>> read_async(HttpClient &client, std::uint64_t id)
{
    auto promise = std::make_shared<std::promise<Result<BodyChunk>>>();
    client.read_body(id, [promise](Result<BodyChunk> chunk) { promise->set_value(std::move(chunk)); });
    return promise->get_future();
}

Result<BodyChunk> read(HttpClient &client, std::uint64_t id) { return wait_for(read_async(client, id)); }

// Joins the pieces until `done`. A failure on the way drops what was gathered and returns the
// error alone, so a body that breaks off after some bytes counts as failed and not as short.
Result<std::string> read_all(HttpClient &client, std::uint64_t id)
{
    std::string body;
    for (;;) {
        auto chunk = read(client, id);
        if (!chunk)
            return chunk.error();
        if (chunk->done)
            return body;
        body += chunk->data;
    }
}

// Gives the first header with exactly this spelling; the comparison is case-sensitive. An absent
// header and one with an empty value both come back as an empty string.
std::string header_of(const ResponseHead &head, std::string_view name)
{
    for (const auto &[key, value] : head.headers)
        if (key == name)
            return value;
    return {};
}

// A latch the server side waits on, so a test decides when the next event may go out.
class Gate {
public:
    // Counts openings instead of setting a flag, so one gate can release several steps in turn:
    // the first call lets wait(1) through, and wait(2) holds until the second.
    void open()
    {
        std::lock_guard lock(m_mutex);
        ++m_opened;
        m_changed.notify_all();
    }
    // Returns at once when the gate has already been opened often enough, so it does not matter
    // whether the test or the server gets there first. After the time limit it gives false, which
    // frees the handler even when the test has stopped early.
    bool wait(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, hang_guard, [&] { return m_opened >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_opened{0};
};

const std::vector<std::pair<std::string, std::string>> sse_headers{{"Content-Type", "text/event-stream"},
                                                                  {"Cache-Control", "no-cache"}};

TEST(HttpClient, DeliversAnEventStreamChunkByChunkAsItArrives)
{
    // Comes before the server, whose handler waits on it, and so is destroyed after it.
    Gate gate;
    TestHttpServer server([&](const TestRequest &, TestConnection &connection) {
        connection.start_stream(200, sse_headers);
        connection.write_chunk("data: {\"n\":1}\n\n");
        // The second event cannot go out until the test has read the first. A client that
        // collected the body before handing it over would leave the first read without an answer.
        gate.wait(1);
        connection.write_chunk("data: {\"n\":2}\n\n");
        gate.wait(2);
        connection.end_stream();
    });
    HttpClient client({});
    auto id = client.create({"GET", server.url("/global/event"), {{"Accept", "text/event-stream"}}, {}, false});

    auto head = send(client, id);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->status_text, "OK");
    EXPECT_EQ(header_of(*head, "Content-Type"), "text/event-stream");

    // Each event is read while the server still holds back the next one.
    auto first = read(client, id);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->data, "data: {\"n\":1}\n\n");
    gate.open();
    auto second = read(client, id);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->data, "data: {\"n\":2}\n\n");
    gate.open();
    auto end = read(client, id);
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_TRUE(end->done);

    // Delivering `done` ended the request, so one more read fails with the unknown-request message
    // instead of repeating the end.
    auto after_end = read(client, id);
    ASSERT_FALSE(after_end);
    EXPECT_EQ(after_end.error().message, messages::unknown_request);
}

// Sent so, a small answer comes whole with its head and the request is over; a stream, a body larger
// than the buffer and a body that breaks off come with their heads alone and are read as before.
TEST(HttpClient, SendWithBodyCarriesAnEndedBodyWithTheHeadAndLeavesTheRestToReads)
{
    std::string big(3 * 1024 * 1024, '\0');
    // Each byte depends on its position, so lost, repeated or swapped pieces show up. The first
    // term alone would repeat every 256 bytes; the second shifts it: byte 0 is 0, while byte 256
    // is 1792 + 1 = 1793, which is 1 modulo 256.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    Gate gate;
    TestHttpServer server([&](const TestRequest &request, TestConnection &connection) {
        if (request.target == "/small") {
            connection.respond(200, {{"Content-Type", "application/json"}}, "{\"healthy\":true}");
        } else if (request.target == "/empty") {
            connection.respond(204, {}, "");
        } else if (request.target == "/head") {
            connection.respond(200, {{"X-Method", request.method}}, "");
        } else if (request.target == "/stream") {
            connection.start_stream(200, sse_headers);
            connection.write_chunk("data: {\"n\":1}\n\n");
            // Keeps the response unfinished while its head is handed over, so the client cannot
            // attach a whole body to it.
            gate.wait(1);
            connection.write_chunk("data: {\"n\":2}\n\n");
            connection.end_stream();
        } else if (request.target == "/big") {
            connection.respond(200, {{"Content-Type", "application/octet-stream"}}, big);
        } else {
            // Closes the connection without ending the stream, so the client gets a good head and
            // some bytes, but not a complete body.
            connection.start_stream(200, {});
            connection.write_chunk("half");
            connection.close();
        }
    });
    // An empty optional and an empty string mean different things here: nullopt says the head
    // comes alone and reads follow, while "" says the body had already ended and was empty, as
    // with a 204 or an answer to HEAD.
    struct Case {
        std::string name;
        std::string method;
        std::string path;
        long status;
        std::optional<std::string> body_with_head;
        std::string body_read;  // what the reads give when the head came without its body
        bool read_fails;
    };
    const Case cases[] = {
        {"small answer", "GET", "/small", 200, "{\"healthy\":true}", "", false},
        {"no content", "GET", "/empty", 204, "", "", false},
        {"head request", "HEAD", "/head", 200, "", "", false},
        {"event stream", "GET", "/stream", 200, std::nullopt, "data: {\"n\":1}\n\ndata: {\"n\":2}\n\n", false},
        {"larger than the buffer", "GET", "/big", 200, std::nullopt, big, false},
        {"broken off", "GET", "/broken", 200, std::nullopt, "", true},
    };
    // The large body is 3 MiB, 48 times this buffer, so it cannot be complete when its head is
    // handed over.
    ClientOptions options;
    options.max_buffered_bytes = 64 * 1024;
    HttpClient client(options);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto id = client.create({c.method, server.url(c.path), {}, {}, false});
        auto head = wait_for(send_with_body_async(client, id));
        ASSERT_TRUE(head) << head.error().message;
        EXPECT_EQ(head->status, c.status);
        EXPECT_EQ(head->url, server.url(c.path));
        // Asserted, not just expected, because the next branch dereferences the body that came
        // with the head.
        ASSERT_EQ(head->body.has_value(), c.body_with_head.has_value());
        if (c.body_with_head) {
            EXPECT_EQ(*head->body, *c.body_with_head);
            // A body that came with its head also ended the request, so the id is unknown from
            // then on, just as after a `done` piece.
            auto after = read(client, id);
            ASSERT_FALSE(after);
            EXPECT_EQ(after.error().message, messages::unknown_request);
            continue;
        }
        if (c.path == "/stream") {
            // The first event is read while the server still holds back the second.
            auto first = read(client, id);
            ASSERT_TRUE(first) << first.error().message;
            EXPECT_EQ(first->data, "data: {\"n\":1}\n\n");
            // Opened after the first event has been checked. The handler then sends the second
            // event and ends the stream, which lets read_all() finish.
            gate.open();
            auto rest = read_all(client, id);
            ASSERT_TRUE(rest) << rest.error().message;
            EXPECT_EQ(first->data + *rest, c.body_read);
            continue;
        }
        auto body = read_all(client, id);
        // The head was fine, so the break shows up in the reads. Some of them may succeed first,
        // but read_all() reports the error that follows.
        if (c.read_fails) {
            ASSERT_FALSE(body);
            EXPECT_TRUE(
                body.error().message.starts_with("error sending request for url (" + server.url(c.path) + "): "))
                << body.error().message;
            continue;
        }
        ASSERT_TRUE(body) << body.error().message;
        EXPECT_EQ(body->size(), c.body_read.size());
        EXPECT_TRUE(*body == c.body_read);
    }

    // A server is started just to be given a port and is destroyed at the end of this block, so a
    // connection to that port afterwards is refused.
    int port = 0;
    {
        TestHttpServer closed([](const TestRequest &, TestConnection &) {});
        port = closed.port();
    }
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/global/health";
    // When no head can be had, the failure goes to the same callback. The client is the one that
    // served the cases above, so this also shows it still works after a broken transfer.
    auto refused = wait_for(send_with_body_async(client, client.create({"GET", url, {}, {}, false})));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.ends_with("(ECONNREFUSED)")) << refused.error().message;
}

// The key names the request to whoever has not yet got its id: it stops the request before its
// head as after it, and the server sees the connection close either way.
TEST(HttpClient, CancelByKeyStopsTheRequestBeforeAndAfterItsHead)
{
    // Both rounds build a new gate, promises, server and client, because a promise can be set only
    // once.
    for (bool after_head : {false, true}) {
        SCOPED_TRACE(after_head ? "after the head" : "before the head");
        Gate gate;
        std::promise<void> disconnected;
        std::promise<void> received;
        TestHttpServer server([&](const TestRequest &request, TestConnection &connection) {
            // Answered before the promises are touched: setting `received` a second time would
            // throw.
            if (request.target == "/other") {
                connection.respond(200, {}, "other");
                return;
            }
            received.set_value();
            // In the first round the head is held back until the gate opens, so the cancel is
            // certain to come before it.
            if (!after_head)
                gate.wait(1);
            connection.start_stream(200, sse_headers);
            // write_chunk() turns false once the client's side of the connection is gone. That
            // ends the loop and is how the test learns of the disconnect.
            while (connection.write_chunk("data: tick\n\n"))
                std::this_thread::sleep_for(10ms);
            disconnected.set_value();
        });
        HttpClient client({});
        // Registered under its own key but not sent yet, so that the end of the round can show
        // that neither cancel by key touched it.
        auto other = client.create({"GET", server.url("/other"), {}, {}, false}, "other-key");
        auto id = client.create({"GET", server.url("/global/event"), {}, {}, false}, "page-key-1");
        auto head = send_with_body_async(client, id);
        if (after_head) {
            auto got = wait_for(std::move(head));
            ASSERT_TRUE(got) << got.error().message;
            // The stream is still running, so its head must come without a body.
            EXPECT_FALSE(got->body);
        }
        // Cancelled once the server has the request, so that there is a connection to see closed.
        ASSERT_EQ(received.get_future().wait_for(hang_guard), std::future_status::ready);
        client.cancel(std::string{"page-key-1"});
        if (!after_head) {
            auto got = wait_for(std::move(head));
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, messages::cancelled);
            // Opened after the cancelled answer has been taken, so the server's head could not
            // have come first. The handler then starts writing and runs into the closed
            // connection.
            gate.open();
        }
        auto seen = disconnected.get_future();
        ASSERT_EQ(seen.wait_for(hang_guard), std::future_status::ready) << "the server never saw the disconnect";
        // Cancelling by key forgets the id as well, so a read through it finds nothing.
        auto after = read(client, id);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().message, messages::unknown_request);
        // Another request, and a key nothing is registered under, are left alone.
        client.cancel(std::string{"no-such-key"});
        // The request is still registered and can be sent as if nothing had happened.
        auto still = wait_for(send_with_body_async(client, other));
        ASSERT_TRUE(still) << still.error().message;
        client.cancel(other);
    }
}

TEST(HttpClient, CancelClosesTheConnectionAndAnswersTheWaitingRead)
{
    std::promise<void> disconnected;
    TestHttpServer server([&](const TestRequest &, TestConnection &connection) {
        connection.start_stream(200, sse_headers);
        // An endless stream: only the client going away ends it.
        while (connection.write_chunk("data: tick\n\n"))
            std::this_thread::sleep_for(10ms);
        disconnected.set_value();
    });
    HttpClient client({});
    auto id = client.create({"GET", server.url("/global/event"), {}, {}, false});
    ASSERT_TRUE(send(client, id));
    // One piece is taken first, so the stream is known to be flowing when the cancel comes.
    ASSERT_TRUE(read(client, id));

    // Registered before the cancel, so that a read is waiting when the transfer stops. With a tick
    // every 10 ms either may win, and both outcomes are accepted below.
    auto waiting = read_async(client, id);
    client.cancel(id);

    auto seen = disconnected.get_future();
    ASSERT_EQ(seen.wait_for(hang_guard), std::future_status::ready) << "the server never saw the disconnect";
    auto answer = wait_for(std::move(waiting));
    // The read may have been answered with a chunk before the cancel arrived; later reads fail.
    if (answer) {
        // The waiting read got its chunk first, so the effect of the cancel is checked on the next
        // read, which has to find the id gone.
        auto next = read(client, id);
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error().message, messages::unknown_request);
    } else {
        EXPECT_EQ(answer.error().message, messages::cancelled);
    }
}

// The handler answers only after the gate opens, and that happens after the failure has been
// received, so the cancel does not race with the response.
TEST(HttpClient, CancelBeforeTheHeadArrivesRejectsTheSend)
{
    Gate gate;
    TestHttpServer server([&](const TestRequest &, TestConnection &connection) {
        gate.wait(1);
        connection.respond(200, {}, "late");
    });
    HttpClient client({});
    auto id = client.create({"GET", server.url("/slow"), {}, {}, false});
    auto promise = std::make_shared<std::promise<Result<ResponseHead>>>();
    client.send(id, [promise](Result<ResponseHead> head) { promise->set_value(std::move(head)); });
    client.cancel(id);
    auto head = wait_for(promise->get_future());
    // Opened before the assertions, because a failed ASSERT returns from the test at once and
    // would leave the handler sitting in its wait for up to 20 seconds.
    gate.open();
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message, messages::cancelled);
}

struct RoundTripCase {
    std::string name;
    FetchRequest request;  // url is a path on the echo server
    std::string expected_method;
    std::string expected_content_type;
};

// The server sends back what it received: method and chosen headers as X- headers, the body as the
// body. One exchange thus checks both directions, and the two X-Multi headers check that repeated
// names survive.
TEST(HttpClient, SendsMethodHeadersAndBodyAndReturnsTheResponseAsSent)
{
    TestHttpServer server([](const TestRequest &request, TestConnection &connection) {
        connection.respond(201,
                           {{"X-Method", request.method},
                            {"X-Content-Type", request.header("Content-Type")},
                            {"X-Custom", request.header("X-Custom")},
                            {"X-Authorization", request.header("Authorization")},
                            {"X-Multi", "one"},
                            {"X-Multi", "two"}},
                           request.method == "HEAD" ? "" : request.body);
    });
    // The length is given because the text contains zero bytes. Built from the literal alone, the
    // string would stop at the first of them and be empty; this way all 8 bytes count, including
    // the zero in the middle.
    const std::string binary{"\x00\x01\xff\r\n\x00zz", 8};
    const RoundTripCase cases[] = {
        {"get", {"GET", "/echo", {{"X-Custom", "a b"}}, {}, false}, "GET", ""},
        {"post text", {"POST", "/echo", {{"Content-Type", "text/plain;charset=UTF-8"}}, "hello", true}, "POST",
         "text/plain;charset=UTF-8"},
        {"post binary without type", {"POST", "/echo", {}, binary, true}, "POST", ""},
        {"put json", {"PUT", "/echo", {{"Content-Type", "application/json"}}, "{\"k\":1}", true}, "PUT",
         "application/json"},
        {"patch form", {"PATCH", "/echo", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1&b=2", true},
         "PATCH", "application/x-www-form-urlencoded"},
        {"delete", {"DELETE", "/echo", {}, {}, false}, "DELETE", ""},
        {"page authorization only", {"GET", "/echo", {{"Authorization", "Basic eDp5"}}, {}, false}, "GET", ""},
    };
    HttpClient client({});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The table is constant and holds just a path, so a copy gets the full address.
        auto request = c.request;
        request.url = server.url(request.url);
        auto id = client.create(request);
        auto head = send(client, id);
        ASSERT_TRUE(head) << head.error().message;
        EXPECT_EQ(head->status, 201);
        EXPECT_EQ(head->status_text, "Created");
        EXPECT_EQ(head->url, request.url);
        EXPECT_EQ(header_of(*head, "X-Method"), c.expected_method);
        // Also checks that no type is invented: curl by default labels a POST body as a form, yet
        // the binary case expects an empty value.
        EXPECT_EQ(header_of(*head, "X-Content-Type"), c.expected_content_type);
        auto authorization = header_of(*head, "X-Authorization");
        // The client never adds credentials of its own.
        EXPECT_EQ(authorization, c.name == "page authorization only" ? "Basic eDp5" : "");
        // The head keeps headers as a list, so both X-Multi entries must be there. A map keyed by
        // name would leave one.
        int multi = 0;
        for (const auto &[name, value] : head->headers)
            multi += name == "X-Multi" ? 1 : 0;
        EXPECT_EQ(multi, 2);
        if (c.name == "get") {
            EXPECT_EQ(header_of(*head, "X-Custom"), "a b");
        }
        auto body = read_all(client, id);
        ASSERT_TRUE(body) << body.error().message;
        // Requests without a body are echoed as an empty one, so this comparison holds for every
        // case in the table.
        EXPECT_EQ(*body, request.body);
    }
}

// Uses the default limit of ten redirects and tests both sides of it: 10 hops still arrive, 11
// fail.
TEST(HttpClient, FollowsRedirectsUpToTenAndReportsTheFinalAddress)
{
    TestHttpServer server([](const TestRequest &request, TestConnection &connection) {
        // /hop/N redirects to /hop/N-1; /hop/0 answers with the method it finally saw.
        int left = std::atoi(request.target.substr(5).c_str());
        if (left > 0) {
            // Alternates the two kinds of redirect. From /hop/3 the client gets 302 to /hop/2, 307
            // to /hop/1, 302 to /hop/0, and there the 200.
            connection.respond(left % 2 ? 302 : 307, {{"Location", "/hop/" + std::to_string(left - 1)}}, "moved");
            return;
        }
        connection.respond(200, {{"X-Method", request.method}}, "arrived");
    });
    struct Case {
        int hops;
        bool succeeds;
    };
    HttpClient client({});
    for (const auto &c : {Case{0, true}, Case{3, true}, Case{10, true}, Case{11, false}}) {
        SCOPED_TRACE(c.hops);
        auto url = server.url("/hop/" + std::to_string(c.hops));
        auto id = client.create({"GET", url, {}, {}, false});
        auto head = send(client, id);
        if (!c.succeeds) {
            ASSERT_FALSE(head);
            // The failure names the address the request was created with, not the hop at which the
            // client gave up.
            EXPECT_TRUE(head.error().message.starts_with("error sending request for url (" + url + "): "))
                << head.error().message;
            EXPECT_NE(head.error().message.find("redirect"), std::string::npos) << head.error().message;
            continue;
        }
        ASSERT_TRUE(head) << head.error().message;
        EXPECT_EQ(head->status, 200);
        // The head carries the address that finally answered, which differs from the requested one
        // as soon as there was a hop.
        EXPECT_EQ(head->url, server.url("/hop/0"));
        auto body = read_all(client, id);
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, "arrived");
    }
}

TEST(HttpClient, ReportsAnUnreachableServerWithTheAddressAndTheErrorName)
{
    // As in the refused case of the test above for send_with_body(), a server that has already
    // been destroyed leaves a port where nobody answers; here the failure comes through plain
    // send().
    int port = 0;
    {
        TestHttpServer closed([](const TestRequest &, TestConnection &) {});
        port = closed.port();
    }
    HttpClient client({});
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/global/health";
    auto head = send(client, client.create({"GET", url, {}, {}, false}));
    ASSERT_FALSE(head);
    EXPECT_TRUE(head.error().message.starts_with("error sending request for url (" + url + "): "))
        << head.error().message;
    // The page retries failures that carry one of the usual network error names.
    EXPECT_TRUE(head.error().message.ends_with("(ECONNREFUSED)")) << head.error().message;
}

// Makes the client pause and resume the transfer: the 3 MiB body is far larger than the 64 KiB
// buffer, so it has to come through in many rounds without losing or repeating bytes.
TEST(HttpClient, ABodyLargerThanTheBufferArrivesWholeWhenReadSlowly)
{
    std::string big(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    TestHttpServer server([&](const TestRequest &, TestConnection &connection) {
        connection.respond(200, {{"Content-Type", "application/octet-stream"}}, big);
    });
    ClientOptions options;
    options.max_buffered_bytes = 64 * 1024;
    HttpClient client(options);
    auto id = client.create({"GET", server.url("/big"), {}, {}, false});
    ASSERT_TRUE(send(client, id));
    std::string body;
    for (;;) {
        auto chunk = read(client, id);
        ASSERT_TRUE(chunk) << chunk.error().message;
        if (chunk->done)
            break;
        // A piece may exceed the buffer size somewhat, so the bound has 128 KiB of room: 65,536 +
        // 131,072 = 196,608 bytes. Handing over the whole body of 3,145,728 bytes at once would
        // fail here.
        EXPECT_LE(chunk->data.size(), options.max_buffered_bytes + 128 * 1024);
        body += chunk->data;
    }
    EXPECT_EQ(body.size(), big.size());
    // Compared as a plain condition, so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(body == big);
}

TEST(HttpClient, ManyOpenStreamsDoNotHoldBackOtherRequests)
{
    // Shared by the handlers of the streams and the test, hence atomic, and declared before the
    // server so that it outlives them.
    std::atomic<bool> stop{false};
    TestHttpServer server([&](const TestRequest &request, TestConnection &connection) {
        if (request.target == "/health") {
            connection.respond(200, {}, "{\"healthy\":true}");
            return;
        }
        connection.start_stream(200, sse_headers);
        connection.write_chunk(": open\n\n");
        // Ends either when the test sets `stop` or when the connection is gone, whichever the
        // handler notices first.
        while (!stop && connection.write_chunk(""))
            std::this_thread::sleep_for(20ms);
    });
    HttpClient client({});
    std::vector<std::uint64_t> streams;
    // Waiting for each head before opening the next makes sure that all 80 streams are really open
    // when the health request is sent. If each held a worker, that request would wait behind them.
    for (int i = 0; i < 80; ++i) {
        streams.push_back(client.create({"GET", server.url("/global/event"), {}, {}, false}));
        ASSERT_TRUE(send(client, streams.back()));
    }
    auto id = client.create({"GET", server.url("/health"), {}, {}, false});
    ASSERT_TRUE(send(client, id));
    auto body = read_all(client, id);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "{\"healthy\":true}");
    // Tells the handlers to finish by themselves, then the streams are cancelled on the client's
    // side too.
    stop = true;
    for (auto stream : streams)
        client.cancel(stream);
}

// The first client receives a cookie and writes it to the jar when destroyed; the second starts
// from that file and must send the cookie back, which the server shows by answering with the
// Cookie header it got.
TEST(HttpClient, CookiesOutliveTheClientInThePrivateJarFile)
{
    TestHttpServer server([](const TestRequest &request, TestConnection &connection) {
        if (request.target == "/login") {
            connection.respond(200, {{"Set-Cookie", "session=abc123; Max-Age=3600; Path=/; HttpOnly"}}, "ok");
            return;
        }
        connection.respond(200, {}, request.header("Cookie"));
    });
    // HOME must be set, since getenv() gives null otherwise and a path cannot be built from that.
    // Removing the file first keeps a cookie from an earlier run from making the test pass.
    auto jar = std::filesystem::path(std::getenv("HOME")) / "data" / "http-cookies.txt";
    std::filesystem::remove(jar);
    {
        // The block matters: the jar is written by the destructor, so the file is there to examine
        // only after the client's scope has ended.
        HttpClient first({jar});
        auto id = first.create({"GET", server.url("/login"), {}, {}, false});
        ASSERT_TRUE(send(first, id));
        ASSERT_TRUE(read_all(first, id));
    }
    struct stat info {};
    ASSERT_EQ(::stat(jar.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. Only the owner may read or
    // write the jar, as it holds session cookies.
    EXPECT_EQ(info.st_mode & 0777, 0600);

    HttpClient second({jar});
    auto id = second.create({"GET", server.url("/whoami"), {}, {}, false});
    ASSERT_TRUE(send(second, id));
    auto body = read_all(second, id);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "session=abc123");
}

// The proxy address points to a port where nothing listens, so the outcome tells the route: a
// request that succeeds went directly to the server, one that fails tried the proxy.
TEST(HttpClient, HonoursNoProxyForLoopback)
{
    TestHttpServer server([](const TestRequest &, TestConnection &connection) {
        connection.respond(200, {}, "direct");
    });
    int dead_port = 0;
    {
        TestHttpServer closed([](const TestRequest &, TestConnection &) {});
        dead_port = closed.port();
    }
    auto proxy = "http://127.0.0.1:" + std::to_string(dead_port);
    ::setenv("http_proxy", proxy.c_str(), 1);
    struct Case {
        const char *no_proxy;
        bool direct;
    };
    // One client serves both cases although NO_PROXY changes between them, so the second passes
    // only if the new value is taken into account for its request.
    HttpClient client({});
    for (const auto &c : {Case{"127.0.0.1,localhost", true}, Case{"example.invalid", false}}) {
        SCOPED_TRACE(c.no_proxy);
        ::setenv("NO_PROXY", c.no_proxy, 1);
        auto id = client.create({"GET", server.url("/"), {}, {}, false});
        auto head = send(client, id);
        // An EXPECT, so that the test goes on after a mismatch and still removes both variables at
        // the end; otherwise they would affect later tests in the same process.
        EXPECT_EQ(static_cast<bool>(head), c.direct);
        // A direct answer still has an unread body, so the request is dropped; a failed one needs
        // no cancel.
        if (head)
            client.cancel(id);
    }
    ::unsetenv("http_proxy");
    ::unsetenv("NO_PROXY");
}

}  // namespace
}  // namespace framework::http
