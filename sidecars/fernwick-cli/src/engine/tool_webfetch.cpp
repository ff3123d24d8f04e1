// The webfetch tool: one HTTP(S) page, limited in size and time, as Markdown, text or HTML.
#include "engine/tool_extras.hpp"

#include "framework/curl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

namespace fernwick {
namespace {

constexpr std::size_t max_response_bytes = 5 * 1024 * 1024;
constexpr long default_timeout_s = 30;
constexpr long max_timeout_s = 120;

ApiError fetch_error(std::string message)
{
    return ApiError{400, "ToolError", std::move(message)};
}

std::string lower(std::string text)
{
    for (auto &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Download {
    std::string body;
    std::string content_type;
    bool too_large{false};
    const std::atomic<bool> *abort{nullptr};
};

std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user)
{
    auto &download = *static_cast<Download *>(user);
    const auto bytes = size * count;
    if (download.body.size() + bytes > max_response_bytes) {
        download.too_large = true;
        return 0;  // ends the transfer
    }
    download.body.append(data, bytes);
    return bytes;
}

int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto &download = *static_cast<Download *>(user);
    return download.abort && download.abort->load() ? 1 : 0;
}

// Appends the UTF-8 form of a code point.
void append_code_point(std::string &out, unsigned long cp)
{
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string decode_entities(const std::string &text)
{
    static const std::map<std::string, std::string> named = {
        {"amp", "&"},  {"lt", "<"},    {"gt", ">"},    {"quot", "\""},  {"apos", "'"},
        {"nbsp", " "}, {"mdash", "—"}, {"ndash", "–"}, {"hellip", "…"}, {"copy", "©"}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // Entities are short: looking further for the ";" would make a page of "&"s quadratic.
        const auto near = std::string_view{text}.substr(i, 11).find(';');
        const auto semi = near == std::string_view::npos ? std::string::npos : i + near;
        if (semi == std::string::npos) {
            out += text[i];
            continue;
        }
        const auto name = text.substr(i + 1, semi - i - 1);
        if (!name.empty() && name[0] == '#') {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            char *end = nullptr;
            const auto digits = name.substr(hex ? 2 : 1);
            const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (!digits.empty() && end && *end == '\0') {
                append_code_point(out, cp);
                i = semi;
                continue;
            }
        } else if (auto it = named.find(name); it != named.end()) {
            out += it->second;
            i = semi;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string attribute(const std::string &tag, const std::string &name)
{
    const auto lowered = lower(tag);
    auto at = lowered.find(" " + name + "=");
    if (at == std::string::npos)
        return {};
    at += name.size() + 2;
    if (at >= tag.size())
        return {};
    const char quote = tag[at];
    if (quote == '"' || quote == '\'') {
        const auto end = tag.find(quote, at + 1);
        return end == std::string::npos ? std::string{} : tag.substr(at + 1, end - at - 1);
    }
    const auto end = tag.find_first_of(" >", at);
    return tag.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Collapses runs of blanks and keeps at most one empty line between blocks.
std::string tidy(const std::string &text)
{
    std::string out;
    int newlines = 0;
    bool space = false;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            if (++newlines <= 2 && !out.empty())
                out += '\n';
            space = false;
            continue;
        }
        if (c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        if (space && newlines == 0 && !out.empty() && out.back() != '\n')
            out += ' ';
        space = false;
        newlines = 0;
        out += c;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Where the closing tag `</name` starts, from `from` on, in any letter case; npos when there is none.
// Looks at each "</" once, so skipping every script of a page stays linear in the page.
std::size_t find_closing_tag(const std::string &html, const std::string &name, std::size_t from)
{
    for (auto at = html.find("</", from); at != std::string::npos; at = html.find("</", at + 2)) {
        if (html.size() - at - 2 < name.size())
            return std::string::npos;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(html[at + 2 + k])) == name[k];
        if (same)
            return at;
    }
    return std::string::npos;
}

}  // namespace

std::string html_to_text(const std::string &html, bool markdown, const std::atomic<bool> *abort)
{
    std::string out;
    std::string link;
    bool in_pre = false;
    std::size_t steps = 0;
    for (std::size_t i = 0; i < html.size();) {
        if (abort && ++steps % 1024 == 0 && abort->load())
            return {};
        if (html[i] != '<') {
            const auto next = html.find('<', i);
            auto text = html.substr(i, next == std::string::npos ? std::string::npos : next - i);
            if (!in_pre)
                for (auto &c : text)
                    if (c == '\n' || c == '\t')
                        c = ' ';
            out += decode_entities(text);
            i = next == std::string::npos ? html.size() : next;
            continue;
        }
        if (html.compare(i, 4, "<!--") == 0) {
            const auto end = html.find("-->", i + 4);
            i = end == std::string::npos ? html.size() : end + 3;
            continue;
        }
        const auto close = html.find('>', i);
        if (close == std::string::npos)
            break;
        const std::string tag = html.substr(i, close - i + 1);
        i = close + 1;
        const bool ending = tag.size() > 1 && tag[1] == '/';
        std::string name;
        for (std::size_t k = ending ? 2 : 1; k < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[k]))); ++k)
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(tag[k])));
        if (!ending &&
            (name == "script" || name == "style" || name == "noscript" || name == "template" || name == "head")) {
            const auto end = find_closing_tag(html, name, i);
            i = end == std::string::npos ? html.size() : html.find('>', end) + 1;
            if (i == 0)
                i = html.size();
            continue;
        }
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            out += "\n\n";
            if (!ending && markdown)
                out += std::string(static_cast<std::size_t>(name[1] - '0'), '#') + " ";
        } else if (name == "p" || name == "div" || name == "section" || name == "article" || name == "table" ||
                   name == "ul" || name == "ol" || name == "blockquote" || name == "header" || name == "footer" ||
                   name == "main" || name == "nav") {
            out += "\n\n";
        } else if (name == "br" || name == "tr") {
            out += "\n";
        } else if (name == "li" && !ending) {
            out += markdown ? "\n- " : "\n• ";
        } else if (name == "td" || name == "th") {
            out += ending ? "" : " | ";
        } else if (name == "pre") {
            in_pre = !ending;
            out += markdown ? "\n\n```\n" : "\n\n";
        } else if (markdown && (name == "strong" || name == "b")) {
            out += "**";
        } else if (markdown && (name == "em" || name == "i")) {
            out += "_";
        } else if (markdown && name == "code" && !in_pre) {
            out += "`";
        } else if (markdown && name == "a") {
            if (!ending) {
                link = attribute(tag, "href");
                if (!link.empty())
                    out += "[";
            } else if (!link.empty()) {
                out += "](" + link + ")";
                link.clear();
            }
        }
    }
    return tidy(out);
}

Result<ToolResult> webfetch_tool(const nlohmann::json &input, ToolContext &context)
{
    if (!input.contains("url") || !input["url"].is_string())
        return fetch_error("The `url` argument is required");
    const std::string url = input["url"];
    const auto scheme = lower(url.substr(0, url.find(':')));
    if (scheme != "http" && scheme != "https")
        return fetch_error("Only http:// and https:// addresses can be fetched: " + url);
    const std::string format = input.value("format", "markdown");
    if (format != "markdown" && format != "text" && format != "html")
        return fetch_error("The `format` argument must be \"markdown\", \"text\" or \"html\"");
    long timeout_s = default_timeout_s;
    if (input.contains("timeout") && input["timeout"].is_number())
        timeout_s = std::clamp(input["timeout"].get<long>(), 1L, max_timeout_s);

    auto allowed = context.ask("webfetch", {url}, {{"url", url}, {"format", format}});
    if (!allowed)
        return allowed.error();

    framework::curl::Easy handle{curl_easy_init()};
    if (!handle)
        return fetch_error("Could not start an HTTP request");
    CURL *curl = handle.get();
    Download download;
    download.abort = context.abort;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(timeout_s, 15L));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; fernwick/" FERNWICK_VERSION ")");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &download);
    framework::curl::HeaderList headers;
    framework::curl::append(headers, format == "html"
                                         ? "Accept: text/html,*/*;q=0.8"
                                         : "Accept: text/markdown,text/plain;q=0.9,text/html;q=0.8,*/*;q=0.5");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    const auto code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char *type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    download.content_type = type ? lower(type) : "";

    if (context.abort && context.abort->load())
        return ApiError{499, "MessageAbortedError", "The fetch was stopped"};
    if (download.too_large)
        return fetch_error("Response too large (exceeds " + std::to_string(max_response_bytes / (1024 * 1024)) +
                           " MB limit)");
    if (code == CURLE_OPERATION_TIMEDOUT)
        return fetch_error("Request timed out after " + std::to_string(timeout_s) + " s: " + url);
    if (code != CURLE_OK)
        return fetch_error("Could not fetch " + url + ": " + curl_easy_strerror(code));
    if (status < 200 || status >= 300)
        return fetch_error("Request failed with status code: " + std::to_string(status));
    if (download.content_type.rfind("image/", 0) == 0 || download.content_type.rfind("audio/", 0) == 0 ||
        download.content_type.rfind("video/", 0) == 0 || download.content_type == "application/octet-stream")
        return fetch_error("The address answered with " + download.content_type + ", which is not text");

    const bool is_html = download.content_type.find("html") != std::string::npos;
    std::string output = download.body;
    if (is_html && format != "html")
        output = html_to_text(download.body, format == "markdown", context.abort);
    if (context.abort && context.abort->load())
        return ApiError{499, "MessageAbortedError", "The fetch was stopped"};
    return ToolResult{
        output,
        url + " (" + download.content_type + ")",
        {{"url", url}, {"format", format}, {"contentType", download.content_type}, {"bytes", download.body.size()}}};
}

}  // namespace fernwick
