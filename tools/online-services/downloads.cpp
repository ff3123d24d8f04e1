// The Python download mirror, the package index and the update feed: local files served read-only.
#include "secrets.hpp"
#include "services.hpp"
#include "text.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace online_services {
namespace fs = std::filesystem;
namespace {

// Plain-text 404 for a person or a download tool to read; the newline is added here, so messages
// come without one.
Response missing(std::string message) { return text_response(404, "text/plain; charset=utf-8", std::move(message) + "\n"); }

// The file `relative` names below `root`, when it is a regular file that stays inside `root`.
std::optional<fs::path> file_inside(const fs::path &root, const std::string &relative)
{
    // Refuses an empty path, an absolute one, and any with a backslash or zero byte. An absolute
    // path matters most: base / relative would drop the base altogether.
    if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos)
        return std::nullopt;
    // Looks at whole path segments, so "a/../b" is refused while a name such as "a..b" passes.
    for (const auto &segment : fs::path{relative})
        if (segment == ".." || segment == ".")
            return std::nullopt;
    std::error_code ec;
    // The root is made canonical too, because the comparison below works only if symbolic links
    // are resolved on both sides.
    const auto base = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    // Fails for a path that does not exist, and follows links, so a link that leads out of the
    // root shows its real target here.
    const auto file = fs::canonical(base / relative, ec);
    if (ec || !fs::is_regular_file(file, ec))
        return std::nullopt;
    // Compares segment by segment, not as text: with the root /srv/py, the file /srv/python/x
    // shares the text prefix but differs at the second segment and is refused.
    const auto [end, _] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (end != base.end())
        return std::nullopt;
    return file;
}

Response file_response(const fs::path &file, std::string content_type)
{
    Response response;
    response.content_type = std::move(content_type);
    // The lambda runs after this function has returned, so it holds its own copy of the path. The
    // file is opened only then, which is why a failure to read it is answered from inside the
    // stream.
    response.stream = [file](StreamSink &sink) {
        std::ifstream in{file, std::ios::binary};
        if (!in) {
            sink.begin(404, "text/plain; charset=utf-8");
            sink.write("could not read " + file.filename().string() + "\n");
            return;
        }
        if (!sink.begin(200, "application/octet-stream"))
            return;
        std::string buffer(64 * 1024, '\0');
        // The last read usually falls short and sets the end flag, yet its bytes still count,
        // hence the test of gcount. A file of 100000 bytes goes out as 65536 and then 34464. A
        // failed write ends the transfer early.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.gcount() > 0 && !sink.write({buffer.data(), static_cast<std::size_t>(in.gcount())}))
                return;
        }
    };
    return response;
}

// The normalised project name of a distribution file, or empty for other files.
std::string project_of(const std::string &file)
{
    std::string name;
    if (file.ends_with(".whl")) {
        // In a wheel name the project is the part before the first dash; version and tags follow.
        name = file.substr(0, file.find('-'));
    } else {
        std::string stem;
        for (const char *extension : {".tar.gz", ".zip", ".tar.bz2"})
            if (file.ends_with(extension))
                stem = file.substr(0, file.size() - std::string_view{extension}.size());
        // A source archive is split at the last dash, as the project name may contain dashes
        // itself. For other files the stem is still empty, no dash is found, and the result is
        // empty.
        const auto dash = stem.rfind('-');
        if (dash == std::string::npos)
            return {};
        name = stem.substr(0, dash);
    }
    std::string normalised;
    // Lower-cases the name and turns each run of "-", "_" and "." into one dash, so
    // "My_Pkg.tool-1.2.tar.gz" gives "my-pkg-tool". Separators at the very start are dropped.
    for (char c : lower_ascii(name)) {
        const bool separator = c == '-' || c == '_' || c == '.';
        if (separator) {
            if (!normalised.empty() && normalised.back() != '-')
                normalised.push_back('-');
        } else {
            normalised.push_back(c);
        }
    }
    return normalised;
}

// Groups the files lying directly in the folder by project name; subfolders are not entered. A
// folder that cannot be opened gives an empty map, because the error goes into ec.
std::map<std::string, std::vector<std::string>> distributions(const fs::path &folder)
{
    std::map<std::string, std::vector<std::string>> projects;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator{folder, ec}) {
        if (!entry.is_regular_file(ec))
            continue;
        const auto file = entry.path().filename().string();
        if (auto project = project_of(file); !project.empty())
            projects[project].push_back(file);
    }
    // Directory order is unspecified, so sorting keeps the index pages the same from one request
    // to the next.
    for (auto &[_, files] : projects)
        std::sort(files.begin(), files.end());
    return projects;
}

// Reads the whole file into memory. A file that cannot be opened gives an empty string, not an
// error.
std::string read_file(const fs::path &file)
{
    std::ifstream in{file, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

}  // namespace

// Serves one file below the configured builds folder. All path checks are left to file_inside, and
// a refused path looks the same to the client as a missing file.
Response Services::python_download(const std::string &rest)
{
    if (m_options.python_builds.empty())
        return missing("no local Python builds: start velmor-online-services with --python-builds DIR");
    auto file = file_inside(m_options.python_builds, rest);
    if (!file)
        return missing("not found: " + rest);
    return file_response(*file, "application/octet-stream");
}

// Answers three kinds of path: "simple/" lists the projects, "simple/NAME/" lists the files of
// one, and "files/NAME" sends a file. The folder is scanned anew for each listing, so added
// packages show up without a restart.
Response Services::package_index(const Request &, const std::string &rest)
{
    if (m_options.python_packages.empty())
        return missing("no local package index: start velmor-online-services with --python-packages DIR");
    const auto html = [](const std::string &title, const std::string &links) {
        return text_response(200, "text/html; charset=utf-8",
                             "<!DOCTYPE html>\n<html><head><meta name=\"pypi:repository-version\" content=\"1.0\"><title>" + title +
                                 "</title></head><body>\n" + links + "</body></html>\n");
    };
    if (rest == "simple" || rest == "simple/") {
        std::string links;
        for (const auto &[project, _] : distributions(m_options.python_packages))
            links += "<a href=\"/pypi/simple/" + project + "/\">" + project + "</a>\n";
        return html("Simple index", links);
    }
    if (rest.starts_with("simple/")) {
        std::string wanted = rest.substr(7);
        if (wanted.ends_with('/'))
            wanted.pop_back();
        const auto projects = distributions(m_options.python_packages);
        // Adding "-0.tar.gz" makes the requested name look like an archive, so project_of
        // normalises it by the same rules as the map keys: "Foo_Bar" becomes "Foo_Bar-0.tar.gz"
        // and then "foo-bar".
        auto found = projects.find(project_of(wanted + "-0.tar.gz"));
        if (wanted.empty() || wanted.find('/') != std::string::npos || found == projects.end())
            return missing("not found: project " + wanted);
        std::string links;
        // Each file is read and hashed on every request for this page. Installers such as pip use
        // the sha256 fragment to check what they download.
        for (const auto &file : found->second)
            links += "<a href=\"/pypi/files/" + percent_encode(file) + "#sha256=" +
                     sha256_hex(read_file(m_options.python_packages / file)) + "\">" + html_escape(file) + "</a>\n";
        return html("Links for " + found->first, links);
    }
    if (rest.starts_with("files/")) {
        const std::string name = rest.substr(6);
        // Packages lie flat in one folder, so a name with a slash is refused before file_inside is
        // asked.
        auto file = name.find('/') == std::string::npos ? file_inside(m_options.python_packages, name) : std::nullopt;
        if (!file)
            return missing("not found: " + name);
        return file_response(*file, "application/octet-stream");
    }
    return missing("not found: /pypi/" + rest);
}

// Serves latest.json from the configured feed file, and any other name from the folder that file
// lies in, so the update packages belong next to the feed.
Response Services::update_feed(const std::string &rest)
{
    if (rest == "latest.json") {
        // Without a feed the answer is still a well-formed 200, with version 0.0.0 and no
        // platforms, rather than an error for the client to handle.
        if (m_options.update_feed.empty())
            return json_response(200, {{"version", "0.0.0"}, {"notes", ""}, {"pub_date", utc_timestamp(now())}, {"platforms", Json::object()}});
        std::error_code ec;
        if (!fs::is_regular_file(m_options.update_feed, ec))
            return missing("the update feed " + m_options.update_feed.string() + " does not exist");
        // Read on each request, so an edited feed takes effect at once.
        return text_response(200, "application/json", read_file(m_options.update_feed));
    }
    if (m_options.update_feed.empty())
        return missing("no update downloads: start velmor-online-services with --update-feed FILE");
    auto file = rest.find('/') == std::string::npos ? file_inside(m_options.update_feed.parent_path(), rest) : std::nullopt;
    if (!file)
        return missing("not found: " + rest);
    return file_response(*file, "application/octet-stream");
}

}  // namespace online_services
