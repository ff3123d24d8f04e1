// What one response body costs on its way to the page: the transfer through the client's
// thread, read piece by piece as the page reads it, and the envelope of each piece.
#include <future>
#include <memory>

#include <benchmark/benchmark.h>

#include "fetch_args.hpp"
#include "http_client.hpp"
#include "test_http_server.hpp"

namespace framework::http {
namespace {

using framework::testing::TestConnection;
using framework::testing::TestHttpServer;
using framework::testing::TestRequest;

void BM_StreamBodyToReader(benchmark::State &state)
{
    // Declared before the server because its handler holds a reference to it; locals are destroyed
    // in reverse order, so the client goes first, then the server, then the body.
    const std::string body(static_cast<std::size_t>(state.range(0)), 'x');
    TestHttpServer server([&](const TestRequest &, TestConnection &connection) { connection.respond(200, {}, body); });
    HttpClient client({});
    for (auto _ : state) {
        auto id = client.create({"GET", server.url("/body"), {}, {}, false});
        // std::function needs a copyable callable and a promise can only be moved, so it is
        // shared.
        auto head = std::make_shared<std::promise<bool>>();
        client.send(id, [head](Result<ResponseHead> result) { head->set_value(static_cast<bool>(result)); });
        if (!head->get_future().get()) {
            state.SkipWithError("request failed");
            return;
        }
        std::size_t received = 0;
        for (;;) {
            auto chunk = std::make_shared<std::promise<Result<BodyChunk>>>();
            client.read_body(id, [chunk](Result<BodyChunk> result) { chunk->set_value(std::move(result)); });
            auto piece = chunk->get_future().get();
            // Once the end has been delivered the id is forgotten, so the loop must not read again
            // after `done`.
            if (!piece || piece->done)
                break;
            received += piece->data.size();
        }
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Wall time is measured because the transfer runs on other threads while this one mostly waits.
// The 4 MiB and 32 MiB bodies exceed the default 1 MiB buffer, so they can also include pauses of
// the transfer.
BENCHMARK(BM_StreamBodyToReader)->Arg(200)->Arg(64 << 10)->Arg(4 << 20)->Arg(32 << 20)->UseRealTime();

void BM_PieceEnvelopeForThePage(benchmark::State &state)
{
    BodyChunk chunk{std::string(static_cast<std::size_t>(state.range(0)), '\x7f'), false};
    for (auto _ : state) {
        auto piece = chunk_to_json(chunk);
        benchmark::DoNotOptimize(piece);
    }
    // Counts body bytes that went in, not the size of the JSON that came out.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PieceEnvelopeForThePage)->Arg(200)->Arg(16 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace framework::http

BENCHMARK_MAIN();
