/*
 * Runs the updater end to end against a loopback HTTP server, with keys, signatures and archives
 * made on the spot. TestKey signs an archive, feed_json wraps the signature in a release feed,
 * FeedHost serves both, and UpdaterTest provides a small installed program to replace. The failure
 * tests compare a snapshot of that program before and after, so a partial change is caught as well
 * as a wrong error text. Archive handling is also tested directly through install_archive, without
 * a feed or signature. The last tests cover settings and public-key parsing alone.
 */
#include "updater.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "framework/base64.hpp"
#include "../http/test_http_server.hpp"
#include "archive_install.hpp"
#include "feed.hpp"
#include "messages.hpp"
#include "minisign.hpp"

namespace framework::updater {
namespace {

namespace fs = std::filesystem;
using framework::testing::TestConnection;
using framework::testing::TestHttpServer;
using framework::testing::TestRequest;

// A minisign key pair made for the test, and signatures in minisign's file format.
struct TestKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    // Random, so two TestKeys have different ids in practice; the "signed with another key" case
    // needs that.
    std::array<unsigned char, 8> key_id{};

    TestKey()
    {
        // sodium_init() returns 1 when the library is already initialised, which happens from the
        // second TestKey on; only a negative value is a failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key.data(), secret_key.data());
        randombytes_buf(key_id.data(), key_id.size());
    }

    // Passes the size explicitly because raw keys and signatures can contain zero bytes, which
    // would otherwise end the string early.
    std::string bytes(const auto &array) const { return std::string(reinterpret_cast<const char *>(array.data()), array.size()); }

    // The configuration's form: the public-key file, base64-encoded.
    std::string configured() const
    {
        // The key line encodes 42 bytes: the two letters "Ed", the 8-byte key id and the 32-byte
        // public key.
        auto file = "untrusted comment: minisign public key " + key_id_text(key_id) + "\n" +
                    base64::encode("Ed" + bytes(key_id) + bytes(public_key)) + "\n";
        return base64::encode(file);
    }

    std::string detached(std::string_view message) const
    {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        // The length output may be null because a detached Ed25519 signature always has
        // crypto_sign_BYTES bytes.
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char *>(message.data()),
                             message.size(), secret_key.data());
        return bytes(signature);
    }

    // Builds the four lines of a signature file: untrusted comment, signature, trusted comment,
    // global signature. The algorithm letters tell the two forms apart: "ED" signs a 64-byte
    // BLAKE2b hash of the data, "Ed" signs the data itself.
    std::string sign(std::string_view data, bool prehashed, std::string_view trusted_comment = "timestamp:1765700000\tfile:update.tar.gz") const
    {
        std::string message{data};
        if (prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
            crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char *>(data.data()),
                               data.size(), nullptr, 0);
            message = bytes(hash);
        }
        auto signature = detached(message);
        // The second signature covers the first one plus the trusted comment, so a changed comment
        // is detected even though the signature of the data still holds.
        auto global = detached(signature + std::string{trusted_comment});
        return "untrusted comment: signature from minisign secret key\n" +
               base64::encode((prehashed ? "ED" : "Ed") + bytes(key_id) + signature) + "\ntrusted comment: " +
               std::string{trusted_comment} + "\n" + base64::encode(global) + "\n";
    }
};

// `folder` is looked at first, then a non-empty `symlink_target`; an entry with neither becomes a
// regular file.
struct ArchiveEntry {
    std::string name;
    std::string content;
    bool folder{false};
    std::string symlink_target;
};

// Writes the entries in the given order, which the install tests rely on to place a bad entry
// after a good one. Names are stored as given, including "../" and absolute ones, so that unsafe
// archives can be made.
std::string make_tar_gz(const std::vector<ArchiveEntry> &entries)
{
    // The whole compressed archive has to fit in these 8 MiB; libarchive writes into the buffer
    // and does not grow it.
    std::vector<char> buffer(8 << 20);
    size_t used = 0;
    archive *writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
    for (const auto &item : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        if (item.folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (!item.symlink_target.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.symlink_target.c_str());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0755);
            // A tar header comes before the data and carries its length, so the size has to be set
            // before archive_write_header().
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        }
        archive_write_header(writer, entry);
        if (!item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the gzip stream and the end of the archive; `used` has its final value only
    // after this.
    archive_write_close(writer);
    archive_write_free(writer);
    return std::string(buffer.data(), used);
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path &path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the function returns. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

// Every file under `folder` with its content, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path &folder)
{
    std::map<std::string, std::string> files;
    // Folders are recorded as "<dir>", so an added or removed empty folder shows up too.
    // Permissions are not part of the snapshot.
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
    return files;
}

// A loopback update host: the feed and the artefact can be changed between checks.
class FeedHost {
public:
    FeedHost()
        : m_server([this](const TestRequest &request, TestConnection &connection) {
              // The handler runs for server requests while the test may call put(), so both sides
              // lock the map.
              std::lock_guard lock(m_mutex);
              auto found = m_files.find(request.target);
              // Paths that were never put answer 404, which is how the tests get missing feeds and
              // downloads.
              if (found == m_files.end())
                  return connection.respond(404, {}, "not found");
              connection.respond(200, {{"Content-Type", "application/octet-stream"}}, found->second);
          })
    {
    }

    void put(const std::string &path, std::string content)
    {
        std::lock_guard lock(m_mutex);
        m_files[path] = std::move(content);
    }

    std::string url(std::string_view path) const { return m_server.url(path); }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    // Declared last so that it is constructed after the mutex and map its handler uses, and
    // destroyed before them.
    TestHttpServer m_server;
};

// The feed carries the whole signature file base64-encoded once more, on top of the base64 inside
// its lines. The default platform matches the one in UpdaterTest::settings().
std::string feed_json(std::string_view version, const std::string &url, const std::string &signature,
                      std::string_view platform = "linux-x86_64")
{
    Json feed{{"version", version},
              {"notes", "Faster start-up."},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms", {{std::string{platform}, {{"url", url}, {"signature", base64::encode(signature)}}}}}};
    return feed.dump();
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a folder named after itself under HOME, which has to be set. Removing it
        // first clears what an earlier run left behind.
        root = fs::path(std::getenv("HOME")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        installed = root / "installed";
        write_file(installed / "velmor", "old program");
        write_file(installed / "fernwick-cli", "old engine");
        // Absent from the test archive, so it shows whether an install leaves unrelated files
        // alone.
        write_file(installed / "resources" / "keep.txt", "not in the update");
    }

    UpdaterSettings settings(std::vector<std::string> endpoints) const
    {
        UpdaterSettings result;
        result.endpoints = std::move(endpoints);
        result.pubkey = key.configured();
        // The version the feeds are compared with: 0.2.0 is newer, 0.1.21 and 0.1.22-beta.1 are
        // older.
        result.current_version = "0.1.22";
        result.platform = "linux-x86_64";
        result.install_dir = installed;
        result.download_dir = root / "downloads";
        return result;
    }

    fs::path root, installed;
    TestKey key;
    FeedHost host;
    // Uses the "./" prefix and explicit folder entries that tar produces when packing a folder, so
    // the installer has to map "./velmor" to "velmor".
    const std::string artefact = make_tar_gz({{"./", "", true},
                                              {"./velmor", "new program"},
                                              {"./fernwick-cli", "new engine"},
                                              {"./resources/", "", true},
                                              {"./resources/new.txt", "added"}});
};

TEST_F(UpdaterTest, ChecksTheEndpointsInOrderAndOffersOnlyANewerRelease)
{
    host.put("/valid/latest.json", feed_json("0.2.0", host.url("/u.tar.gz"), key.sign(artefact, true)));
    host.put("/same/latest.json", feed_json("0.1.22", host.url("/u.tar.gz"), key.sign(artefact, true)));
    host.put("/older/latest.json", feed_json("0.1.21", host.url("/u.tar.gz"), key.sign(artefact, true)));
    // In semantic versioning a pre-release ranks below its release, so 0.1.22-beta.1 must not be
    // offered to 0.1.22.
    host.put("/beta/latest.json", feed_json("0.1.22-beta.1", host.url("/u.tar.gz"), key.sign(artefact, true)));
    host.put("/other-platform/latest.json",
             feed_json("0.2.0", host.url("/u.tar.gz"), key.sign(artefact, true), "linux-riscv64"));
    host.put("/garbage/latest.json", "<html>maintenance</html>");
    // Valid JSON but without a version, so it has to count as an invalid feed just like the HTML
    // page above.
    host.put("/no-version/latest.json", R"({"platforms": {}})");

    struct Case {
        std::string name;
        std::vector<std::string> endpoints;
        std::optional<std::string> offered;  // the version offered, or none
        std::string error;                   // the failure text, when it fails
    };
    // "first valid feed wins" lists a feed with the running version before one with 0.2.0 and
    // expects no offer: the search stops at the first valid feed, not at the newest release. A
    // valid feed lacking the platform gives its own error, not the no-valid-feed one.
    const Case cases[] = {
        {"newer", {"/valid/latest.json"}, "0.2.0", ""},
        {"same version", {"/same/latest.json"}, std::nullopt, ""},
        {"older", {"/older/latest.json"}, std::nullopt, ""},
        {"pre-release of the running version", {"/beta/latest.json"}, std::nullopt, ""},
        {"missing and broken feeds are skipped", {"/gone/latest.json", "/garbage/latest.json", "/valid/latest.json"}, "0.2.0", ""},
        {"first valid feed wins", {"/same/latest.json", "/valid/latest.json"}, std::nullopt, ""},
        {"no valid feed", {"/gone/latest.json", "/no-version/latest.json"}, std::nullopt,
         std::string{messages::no_valid_feed}},
        {"no download for this platform", {"/other-platform/latest.json"}, std::nullopt,
         "The release has no download for the platform linux-x86_64."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> urls;
        for (const auto &endpoint : c.endpoints)
            urls.push_back(host.url(endpoint));
        auto found = Updater(settings(urls)).check();
        // A non-empty error text marks a case that must fail; the others must succeed, with or
        // without an offer.
        if (!c.error.empty()) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(found) << found.error().message;
        // Has to be an ASSERT: `found` is dereferenced twice below, which needs a value inside the
        // optional.
        ASSERT_EQ(found->has_value(), c.offered.has_value());
        if (!c.offered)
            continue;
        const auto &update = **found;
        EXPECT_EQ(update.version, *c.offered);
        EXPECT_EQ(update.current_version, "0.1.22");
        EXPECT_EQ(update.date, "2026-12-01T10:00:00Z");
        EXPECT_EQ(update.body, "Faster start-up.");
    }
}

TEST_F(UpdaterTest, InstallsAVerifiedUpdateOverTheProgramFiles)
{
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "prehashed signature" : "legacy signature");
        // GoogleTest calls SetUp() once per test, so it is called again here to put the old
        // program back before the second signature form is installed.
        SetUp();
        host.put("/u.tar.gz", artefact);
        host.put("/latest.json", feed_json("0.2.0", host.url("/u.tar.gz"), key.sign(artefact, prehashed)));
        Updater updater(settings({host.url("/latest.json")}));
        auto found = updater.check();
        ASSERT_TRUE(found && found->has_value());

        std::vector<Json> events;
        auto downloaded = updater.download(**found, [&](const Json &event) { events.push_back(event); });
        ASSERT_TRUE(downloaded) << downloaded.error().message;

        // At least Started, one Progress and Finished; this also guards front() and back() below.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", artefact.size()}}}}));
        EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
        std::size_t progressed = 0;
        // Skips the first and last event. How the body is split into chunks is not fixed, so only
        // the sum is compared with the archive size.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["event"], "Progress");
            progressed += events[i]["data"]["chunkLength"].get<std::size_t>();
        }
        EXPECT_EQ(progressed, artefact.size());

        ASSERT_TRUE(updater.install(*downloaded));
        // The update is laid over the folder: matching files are replaced, new.txt is added and
        // keep.txt stays.
        EXPECT_EQ(snapshot(installed), (std::map<std::string, std::string>{{"velmor", "new program"},
                                                                            {"fernwick-cli", "new engine"},
                                                                            {"resources", "<dir>"},
                                                                            {"resources/keep.txt", "not in the update"},
                                                                            {"resources/new.txt", "added"}}));
        EXPECT_FALSE(fs::exists(*downloaded));
        // The snapshot ignores modes, so the execute bit from the archive's 0755 is checked
        // separately; without it the new program could not be started.
        struct stat info {};
        ASSERT_EQ(::stat((installed / "velmor").c_str(), &info), 0);
        EXPECT_TRUE(info.st_mode & S_IXUSR);
    }
}

TEST_F(UpdaterTest, RefusesAnUpdateWhoseSignatureDoesNotHold)
{
    TestKey stranger;
    auto other_bytes = make_tar_gz({{"velmor", "something else"}});
    auto good = key.sign(artefact, true);
    auto tampered_comment = good;
    // Turns "timestamp:1765700000" into "timestamp:91765700000". The data signature is untouched,
    // so only the check of the trusted comment can refuse this case.
    tampered_comment.replace(tampered_comment.find("timestamp:"), 10, "timestamp:9");
    struct Case {
        std::string name;
        std::string signature;
        std::string error;
    };
    const Case cases[] = {
        {"signature of other bytes", key.sign(other_bytes, true), std::string{messages::signature_mismatch}},
        {"legacy signature of other bytes", key.sign(other_bytes, false), std::string{messages::signature_mismatch}},
        {"signed with another key", stranger.sign(artefact, true),
         "The update was signed with the key " + key_id_text(stranger.key_id) + ", not with the updater's key " +
             key_id_text(key.key_id) + "."},
        {"altered trusted comment", tampered_comment, std::string{messages::trusted_comment_mismatch}},
        {"not a signature", "hello", std::string{messages::malformed_signature}},
    };
    host.put("/u.tar.gz", artefact);
    auto before = snapshot(installed);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host.put("/latest.json", feed_json("0.2.0", host.url("/u.tar.gz"), c.signature));
        Updater updater(settings({host.url("/latest.json")}));
        auto found = updater.check();
        // check() still offers the update in these cases, even for the signature "hello"; the
        // refusal comes from download().
        ASSERT_TRUE(found && found->has_value());
        // An empty callback is passed on purpose: download() has to work without a listener.
        auto downloaded = updater.download(**found, {});
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error().message, c.error);
        EXPECT_EQ(snapshot(installed), before);
        // The folder may never have been created, but if it exists it must hold no rejected file.
        EXPECT_TRUE(!fs::exists(root / "downloads") || fs::is_empty(root / "downloads"));
    }
}

TEST_F(UpdaterTest, ReportsAMissingDownloadWithItsStatus)
{
    // The feed is valid but its url was never put on the host, so the check succeeds and the
    // download gets the 404.
    host.put("/latest.json", feed_json("0.2.0", host.url("/gone.tar.gz"), key.sign(artefact, true)));
    Updater updater(settings({host.url("/latest.json")}));
    auto found = updater.check();
    ASSERT_TRUE(found && found->has_value());
    auto downloaded = updater.download(**found, {});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, "Download request failed with status: 404");
}

TEST_F(UpdaterTest, InstallsNothingFromAnArchiveWithUnsafeEntries)
{
    struct Case {
        std::string name;
        std::string archive;
        std::string error;
    };
    // The bad entry follows a good "velmor", so an installer that replaced files while reading
    // would already have changed the program by the time it failed.
    const Case cases[] = {
        {"parent folder", make_tar_gz({{"velmor", "new program"}, {"../escaped", "x"}}),
         std::string{messages::unsafe_entry_prefix} + "../escaped"},
        {"absolute path", make_tar_gz({{"velmor", "new program"}, {"/tmp/escaped", "x"}}),
         std::string{messages::unsafe_entry_prefix} + "/tmp/escaped"},
        {"symbolic link", make_tar_gz({{"velmor", "new program"}, {"link", "", false, "/etc/passwd"}}),
         std::string{messages::unsupported_entry_prefix} + "link"},
        {"not an archive", "just some bytes", std::string{messages::not_an_archive}},
    };
    auto before = snapshot(installed);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Placed beside the installed folder, not inside it, so the archive does not appear in the
        // snapshot.
        write_file(root / "update.tar.gz", c.archive);
        auto installed_result = install_archive(root / "update.tar.gz", installed);
        ASSERT_FALSE(installed_result);
        EXPECT_EQ(installed_result.error().message, c.error);
        EXPECT_EQ(snapshot(installed), before);
        // `installed` is directly under `root`, so "../escaped" would end up exactly here.
        EXPECT_FALSE(fs::exists(root / "escaped"));
    }
}

TEST_F(UpdaterTest, PutsTheOldFilesBackWhenOneCannotBeReplaced)
{
    // "zz" is a folder in the installed program, so the last rename fails after "velmor" was replaced.
    fs::create_directories(installed / "zz" / "inside");
    auto before = snapshot(installed);
    // "velmor" comes before "zz", so one file has already been replaced when the failure happens
    // and there is something to roll back.
    write_file(root / "update.tar.gz", make_tar_gz({{"velmor", "new program"}, {"zz", "a file now"}}));
    auto result = install_archive(root / "update.tar.gz", installed);
    ASSERT_FALSE(result);
    // Only the prefix is compared, since the rest of the message depends on the failure.
    EXPECT_TRUE(result.error().message.starts_with(messages::install_failed_prefix)) << result.error().message;
    EXPECT_EQ(snapshot(installed), before);
}

TEST(UpdaterSettings, EnvironmentOverridesTheConfiguration)
{
    Json configured{{"endpoints", {"https://a.example/latest.json", "https://b.example/latest.json"}},
                    {"pubkey", "configured-key"}};
    // This half expects both environment variables to be unset, since they would take precedence
    // over the configured values.
    UpdaterSettings plain;
    apply_settings(plain, configured);
    EXPECT_EQ(plain.endpoints, (std::vector<std::string>{"https://a.example/latest.json", "https://b.example/latest.json"}));
    EXPECT_EQ(plain.pubkey, "configured-key");

    ::setenv("VELMOR_UPDATER_ENDPOINTS", "http://127.0.0.1:1/one.json, http://127.0.0.1:1/two.json", 1);
    ::setenv("VELMOR_UPDATER_PUBKEY", "test-key", 1);
    // Starts from the same configuration, so any configured value left in the result would show.
    // The list was set with a space after its comma, which must not end up in the second endpoint.
    // The variables are unset before the checks so that later tests do not see them.
    UpdaterSettings overridden;
    apply_settings(overridden, configured);
    ::unsetenv("VELMOR_UPDATER_ENDPOINTS");
    ::unsetenv("VELMOR_UPDATER_PUBKEY");
    EXPECT_EQ(overridden.endpoints,
              (std::vector<std::string>{"http://127.0.0.1:1/one.json", "http://127.0.0.1:1/two.json"}));
    EXPECT_EQ(overridden.pubkey, "test-key");
}

TEST(MinisignKey, AcceptsTheKeyFileItsBase64FormAndTheKeyLine)
{
    TestKey key;
    auto file = *base64::decode(key.configured());
    // Everything after the first newline: the key line without its comment, still with its
    // trailing newline, which the parser has to accept.
    auto line = file.substr(file.find('\n') + 1);
    // All three forms must give the same key id and key bytes.
    for (const auto &text : {key.configured(), file, line}) {
        auto parsed = parse_public_key(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->key_id, key.key_id);
        EXPECT_EQ(parsed->key, key.public_key);
    }
    auto broken = parse_public_key("not a key");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, messages::bad_public_key);
}

}  // namespace
}  // namespace framework::updater
