/*
 * Answers requests to list, read and search the files of the project folder named by the request.
 * Paths from the query are confined to that folder before the disk is touched, and reads then go
 * through one function that checks existence, kind and size. A listing is stamped before it is
 * read, so a client that sends the stamp back can be told nothing changed. Both searches walk the
 * tree under a time budget and a cap on results, and a search cut short by time still answers with
 * what it has.
 */
#include "engine/file_git_diff.hpp"
#include "engine/file_search.hpp"
#include "engine/git_files.hpp"
#include "engine/listing_stamp.hpp"
#include "engine/paths.hpp"
#include "engine/process.hpp"
#include "engine/search_pattern.hpp"
#include "engine/services.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

#include <boost/beast/core/detail/base64.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace fernwick::routes {
namespace fs = std::filesystem;

namespace {

// A file of exactly this size is still read, as the test is "larger than". The limit matters
// because the whole file is held in memory, and base64 adds a third on top.
constexpr std::uintmax_t max_read_bytes = 20 * 1024 * 1024;

std::string lower(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Goes by the extension alone and never looks at the content: "PHOTO.PNG" gives ".png" and so
// image/png. A name without an extension, such as "Makefile" or ".gitignore", gets the general
// binary type.
std::string mime_for(const fs::path &file)
{
    static const std::map<std::string, std::string> types = {
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".json", "application/json"},
        {".html", "text/html"},
        {".htm", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".ts", "text/plain"},
        {".md", "text/markdown"},
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".xml", "application/xml"},
        {".drawio", "application/xml"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".doc", "application/msword"},
        {".xls", "application/vnd.ms-excel"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".mp4", "video/mp4"},
        {".mov", "video/quicktime"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
    };
    auto it = types.find(lower(file.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// A missing or empty `path` means the project folder itself. Handlers that need a file must
// therefore check for the parameter before calling this.
Result<fs::path> confined_path(const Request &request)
{
    const auto requested = request.query_value("path").value_or("");
    auto path = paths::confine(request.directory, requested.empty() ? "." : requested);
    if (!path)
        return ApiError{403, "PathOutsideProjectError", "The path is outside the project folder: " + requested};
    return *path;
}

// The order of the checks decides which error the client sees. They use the error_code forms, so a
// file system failure does not throw; a size that cannot be read comes back as the largest number
// and counts as too large.
Result<std::string> read_bytes(const fs::path &file)
{
    std::error_code ec;
    if (!fs::exists(file, ec))
        return not_found("FileNotFoundError", "No such file: " + file.string());
    if (fs::is_directory(file, ec))
        return bad_request("The path is a folder: " + file.string());
    if (fs::file_size(file, ec) > max_read_bytes)
        return ApiError{413, "FileTooLargeError", "The file is larger than 20 MiB: " + file.string()};
    std::ifstream in{file, std::ios::binary};
    if (!in)
        return ApiError{403, "FileReadError", "Could not read " + file.string()};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A zero byte in the first 8192 bytes marks the content as binary. One that comes later goes
// unnoticed, and an empty file counts as text.
bool binary(const std::string &bytes)
{
    const auto n = std::min<std::size_t>(bytes.size(), 8192);
    return std::memchr(bytes.data(), 0, n) != nullptr;
}

std::string base64(const std::string &bytes)
{
    // The buffer is sized up front at four characters for every three bytes begun, so 4 bytes take
    // 8 characters. The encoder returns the count it wrote, and the string is cut to that.
    std::string out(boost::beast::detail::base64::encoded_size(bytes.size()), '\0');
    out.resize(boost::beast::detail::base64::encode(out.data(), bytes.data(), bytes.size()));
    return out;
}

// A search that ran out of time answers what it found, marked as partial in a header (the
// answer itself stays the list the client expects).
Response partial_if(Response response, bool partial)
{
    if (partial)
        response.headers.emplace_back("x-fernwick-partial", "true");
    return response;
}

// The key is kept with the entry so that sorting does not lower both names again at each
// comparison.
struct ListedEntry {
    std::string name;
    std::string key;  // the name in lower case, the order of the listing
    bool folder;
};

// A JSON string; a name that is not valid UTF-8 is listed with replacement characters rather than
// making the whole folder unlistable.
std::string quoted(const std::string &text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The listing written out directly: a folder of 100,000 entries is one string, not 100,000 JSON objects.
std::string listing_json(const std::vector<ListedEntry> &entries, const std::set<std::string> &ignored,
                         const std::string &folder, const std::string &prefix)
{
    std::string out;
    // An estimate that avoids repeated growth: with a 40-byte folder path and 10 entries it
    // reserves 10 * (80 + 96) = 1760 bytes. Longer names only make the string grow.
    out.reserve(entries.size() * (2 * folder.size() + 96));
    out += '[';
    for (const auto &entry : entries) {
        // Only the opening bracket is there before the first entry, so it gets no comma, and an
        // empty folder gives "[]".
        if (out.size() > 1)
            out += ',';
        out += R"({"absolute":)";
        out += quoted(folder + "/" + entry.name);
        out += R"(,"ignored":)";
        // ".git" is marked as ignored whatever the set says.
        out += entry.name == ".git" || ignored.count(entry.name) ? "true" : "false";
        out += R"(,"name":)";
        out += quoted(entry.name);
        out += R"(,"path":)";
        out += quoted(prefix.empty() ? entry.name : prefix + "/" + entry.name);
        out += R"(,"type":)";
        out += entry.folder ? R"("directory"})" : R"("file"})";
    }
    out += ']';
    return out;
}

// Whether an If-None-Match value (one tag, a list of them, or "*") names `tag`.
bool matches_any(const std::string &header, const std::string &tag)
{
    // With the header W/"a", "b" and the tag "b" in its quotes, the first item fails and the
    // second matches. Items are split at commas and lose their W/ mark while `tag` is used as it
    // is, so a tag must hold no comma and no such mark.
    std::size_t at = 0;
    while (at < header.size()) {
        auto end = header.find(',', at);
        if (end == std::string::npos)
            end = header.size();
        auto item = header.substr(at, end - at);
        // An item of blanks only is emptied here, and the next line then erases from 0 (npos + 1),
        // which is harmless on an empty string.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.rfind("W/", 0) == 0)
            item.erase(0, 2);
        if (item == tag || item == "*")
            return true;
        at = end + 1;
    }
    return false;
}

// The page reads the tag across origins, so it is exposed to it.
void add_entity_tag(Response &response, const std::string &tag)
{
    response.headers.emplace_back("ETag", tag);
    response.headers.emplace_back("Access-Control-Expose-Headers", "ETag");
}

Response not_modified(const std::string &tag)
{
    Response response;
    response.status = 304;
    // A 304 has no body, so the default content type is removed; the tag is still sent.
    response.content_type.clear();
    add_entity_tag(response, tag);
    return response;
}

}  // namespace

void add_file_routes(Router &router, Services &services)
{
    router.add("GET", "/file", [&services](Request &request) {
        auto folder = confined_path(request);
        if (!folder)
            return error(folder.error());
        std::error_code ec;
        if (!fs::is_directory(*folder, ec))
            return error(404, "DirectoryNotFoundError", "No such folder: " + request.query_value("path").value_or(""));
        // Comes before the early 304 answer, so the watcher is started even for a client whose
        // listing is up to date.
        services.workspaces->touch(request.directory);
        // Taken before the folder is read, so a change made while it is read shows on the next ask.
        const auto stamp = listing_stamp(*folder);
        // A match saves reading the folder and asking git. Without a stamp the listing is always
        // built and goes out untagged.
        if (stamp && matches_any(request.header("if-none-match"), *stamp))
            return not_modified(*stamp);
        const auto root = fs::canonical(request.directory, ec);
        std::vector<ListedEntry> entries;
        // If the folder cannot be opened, the error lands in `ec` and the loop sees no entries,
        // which gives an empty list.
        for (const auto &entry : fs::directory_iterator{*folder, fs::directory_options::skip_permission_denied, ec}) {
            auto name = entry.path().filename().string();
            auto key = lower(name);
            entries.push_back({std::move(name), std::move(key), entry.is_directory(ec)});
        }
        // Folders come first, then names without regard to case: "b.txt", "A.txt" and the folder
        // "src" are listed as src, A.txt, b.txt. Names that differ only in case have no fixed
        // order.
        std::sort(entries.begin(), entries.end(), [](const ListedEntry &a, const ListedEntry &b) {
            if (a.folder != b.folder)
                return a.folder;
            return a.key < b.key;
        });
        // The names are gathered so that git is asked once for the whole folder and not once per
        // entry.
        std::vector<std::string> names;
        names.reserve(entries.size());
        for (const auto &entry : entries)
            names.push_back(entry.name);
        const auto ignored = git_files::ignored_names(*folder, names);
        Response response;
        response.body = listing_json(entries, ignored, folder->string(), paths::relative(root, *folder));
        if (stamp)
            add_entity_tag(response, *stamp);
        return response;
    });

    router.add("GET", "/file/content", [](Request &request) {
        // Without this check a missing `path` would mean the project folder. An empty one passes
        // here and is refused later as a folder.
        if (!request.query_value("path"))
            return error(bad_request("Query `path` is required"));
        auto file = confined_path(request);
        if (!file)
            return error(file.error());
        auto bytes = read_bytes(*file);
        if (!bytes)
            return error(bytes.error());
        // Images are sent as base64 even when they hold no zero byte, except SVG, which is text a
        // client can show and edit.
        if (binary(*bytes) || (mime_for(*file).rfind("image/", 0) == 0 && mime_for(*file) != "image/svg+xml"))
            return json({{"type", "binary"},
                         {"content", base64(*bytes)},
                         {"encoding", "base64"},
                         {"mimeType", mime_for(*file)}});
        // Content that got this far has no early zero byte, so an unknown extension is reported as
        // plain text.
        nlohmann::json text = {
            {"type", "text"},
            {"content", *bytes},
            {"mimeType", mime_for(*file) == "application/octet-stream" ? "text/plain" : mime_for(*file)}};
        // A file that differs from the project's last commit comes with that difference.
        if (auto changed = git_file_diff(request.directory, *file)) {
            text["diff"] = (*changed)["diff"];
            text["patch"] = (*changed)["patch"];
        }
        return json(text);
    });

    router.add("GET", "/file/raw", [](Request &request) {
        if (!request.query_value("path"))
            return error(bad_request("Query `path` is required"));
        auto file = confined_path(request);
        if (!file)
            return error(file.error());
        auto bytes = read_bytes(*file);
        if (!bytes)
            return error(bytes.error());
        // The bytes go out unencoded, with the type taken from the extension alone.
        Response response;
        response.content_type = mime_for(*file);
        response.body = std::move(*bytes);
        return response;
    });

    router.add("GET", "/file/status", [](Request &request) { return json(git_files::status(request.directory)); });

    router.add("GET", "/find/file", [](Request &request) {
        const auto query = lower(request.query_value("query").value_or(""));
        auto dirs = query_flag(request, "dirs");
        if (!dirs)
            return error(dirs.error());
        auto limit = query_count(request, "limit", 1000);
        if (!limit)
            return error(limit.error());
        const auto type = request.query_value("type").value_or("");
        if (!type.empty() && type != "file" && type != "directory")
            return error(bad_request("Query `type` must be file or directory"));
        const bool want_files = type != "directory";
        // An explicit `type` wins over `dirs`: type=file leaves folders out even with dirs=true.
        // With no type, files are searched, and folders too unless dirs=false.
        const bool want_dirs = type == "directory" || (type.empty() && dirs->value_or(true));
        std::error_code ec;
        const auto root = fs::canonical(request.directory, ec);
        std::vector<std::pair<int, std::string>> found;
        SearchBudget budget;
        // The callback answers false once the time is spent or 20000 matches are held, and true
        // for an entry it merely passes over.
        file_search::walk(root, [&](const fs::directory_entry &entry) {
            if (budget.spent())
                return false;
            const bool folder = entry.is_directory(ec);
            if ((folder && !want_dirs) || (!folder && !want_files))
                return true;
            auto rel = paths::relative(root, entry.path());
            // The closing slash is added after scoring, so it does not affect the score.
            if (auto score = file_search::fuzzy_score(rel, query))
                found.emplace_back(*score, folder ? rel + "/" : rel);
            return found.size() < 20000;
        });
        // Lower scores come first, then shorter paths, and remaining ties keep the order of the
        // walk. Scores 2 "src/a.c", 2 "a.c" and 1 "lib/b.c" end up as lib/b.c, a.c, src/a.c.
        std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first < b.first : a.second.size() < b.second.size();
        });
        nlohmann::json out = nlohmann::json::array();
        // The cut comes after sorting, so the answer holds the best of what was found and not the
        // first met.
        for (std::size_t i = 0; i < found.size() && i < limit->value_or(100); ++i)
            out.push_back(found[i].second);
        return partial_if(json(out), budget.spent());
    });

    router.add("GET", "/find", [](Request &request) {
        auto pattern = request.query_value("pattern");
        if (!pattern || pattern->empty())
            return error(bad_request("Query `pattern` is required"));
        auto expression = SearchPattern::compile(*pattern);
        if (!expression)
            return error(
                bad_request("Query `pattern` is not a valid regular expression: " + expression.error().message));
        std::error_code ec;
        const auto root = fs::canonical(request.directory, ec);
        nlohmann::json out = nlohmann::json::array();
        SearchBudget budget;
        file_search::walk(root, [&](const fs::directory_entry &entry) {
            if (budget.spent())
                return false;
            // is_regular_file follows links, so a link to a file passes this test and needs the
            // check below.
            if (!entry.is_regular_file(ec) || entry.file_size(ec) > 1024 * 1024)
                return true;
            // A symbolic link is searched only when its target is inside the project too.
            if (entry.is_symlink(ec) && !paths::confine(root, entry.path().string()))
                return true;
            std::ifstream in{entry.path(), std::ios::binary};
            std::string line;
            std::size_t number = 0, offset = 0;
            while (std::getline(in, line) && out.size() < 100 && !budget.spent()) {
                ++number;
                // A zero byte ends the search of this file, but matches from its earlier lines
                // stay in the answer.
                if (line.find('\0') != std::string::npos)
                    break;
                // Only the first match in a line is reported. `start` and `end` count bytes within
                // the line, and the newline that getline removed is put back in the text.
                if (const auto match = expression->find(line))
                    out.push_back({{"path", {{"text", paths::relative(root, entry.path())}}},
                                   {"lines", {{"text", line + "\n"}}},
                                   {"line_number", number},
                                   {"absolute_offset", offset},
                                   {"submatches",
                                    nlohmann::json::array(
                                        {{{"match", {{"text", line.substr(match->start, match->end - match->start)}}},
                                          {"start", match->start},
                                          {"end", match->end}}})}});
                // The extra 1 is the newline: after a first line "ab" the second starts at offset
                // 3. Binary mode keeps carriage returns in the line, so they are counted too.
                offset += line.size() + 1;
            }
            return out.size() < 100;
        });
        // Only spent time marks the answer as partial; stopping at 100 matches does not.
        return partial_if(json(out), budget.spent());
    });

    router.add("GET", "/find/symbol", [](Request &) { return json(nlohmann::json::array()); });
}

}  // namespace fernwick::routes
