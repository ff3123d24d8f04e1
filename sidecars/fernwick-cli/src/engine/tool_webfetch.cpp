// The webfetch tool: one HTTP(S) page, limited in size and time, as Markdown, text or HTML.
#include "engine/tool_extras.hpp"

#include "framework/curl.hpp"

#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace fernwick {
namespace {

constexpr std::size_t max_response_bytes = 5 * 1024 * 1024;
// Both limits are in seconds. A requested timeout is clamped to 1 through 120, so 0 becomes 1 and
// 500 becomes 120.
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

// Shared by webfetch_tool and the two libcurl callbacks, which receive it as their user pointer;
// it has to outlive the transfer.
struct Download {
    std::string body;
    std::string content_type;
    // libcurl reports a refused chunk as a plain write error, so this flag is what lets
    // webfetch_tool name the size limit as the cause.
    bool too_large{false};
    // Borrowed from the tool context; null means the transfer cannot be stopped from outside.
    const std::atomic<bool> *abort{nullptr};
};

// Returning a number other than the bytes offered makes libcurl fail the transfer. A chunk that
// would cross the limit is dropped whole: with 5,242,000 bytes held, another 1,000 would make
// 5,243,000, above 5,242,880, so nothing of it is stored.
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

// A nonzero return makes libcurl end the transfer. It also calls this while no data arrives, so a
// stalled server does not hold up a stop.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto &download = *static_cast<Download *>(user);
    return download.abort && download.abort->load() ? 1 : 0;
}

// Collapses runs of blanks and keeps at most one empty line between blocks.
std::string tidy(const std::string &text)
{
    std::string out;
    // Line breaks since the last visible character. From the third on they are dropped, so
    // "a\n\n\n\nb" becomes "a\n\nb".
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
        // A pending blank is written only between two visible characters of the same line, so
        // blanks at a line's start or end vanish.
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

// What one conversion keeps while it walks the parsed page.
class TextWriter {
public:
    TextWriter(bool markdown, const std::atomic<bool> *abort) : m_markdown(markdown), m_abort(abort) {}

    // False when the conversion was stopped.
    bool write(xmlNode *node)
    {
        // Siblings are walked by this loop and children by recursion, so the call depth follows
        // the nesting of the page and not its length.
        for (; node; node = node->next) {
            // The flag is read once in 1,024 nodes, which keeps the check cheap on large pages.
            // Without a flag the steps are not counted.
            if (m_abort && ++m_steps % 1024 == 0 && m_abort->load())
                return false;
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                text(reinterpret_cast<const char *>(node->content));
                continue;
            }
            // Comments and other nodes that are neither text nor elements add nothing.
            if (node->type != XML_ELEMENT_NODE)
                continue;
            const std::string name = lower(reinterpret_cast<const char *>(node->name));
            // The whole subtree is left out, so script code and the page title in the head do not
            // reach the output.
            if (name == "script" || name == "style" || name == "noscript" || name == "template" || name == "head")
                continue;
            tag(name, node, false);
            // A stop unwinds through all levels without closing tags, leaving m_out incomplete;
            // the caller must not use result() then.
            if (!write(node->children))
                return false;
            tag(name, node, true);
        }
        return true;
    }

    std::string result() const { return tidy(m_out); }

private:
    void text(const char *content)
    {
        if (!content)
            return;
        std::string piece{content};
        // Outside `pre`, line breaks in the source are mere wrapping. They become blanks here so
        // that the breaks tidy sees come from tags or preformatted text.
        if (!m_in_pre)
            for (auto &c : piece)
                if (c == '\n' || c == '\t')
                    c = ' ';
        m_out += piece;
    }

    // What an element's start (or end) adds to the text.
    void tag(const std::string &name, xmlNode *node, bool ending)
    {
        // The digit gives the level: "h3" yields "### ". The range test keeps "hr", also two
        // letters starting with h, out of this branch.
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            m_out += "\n\n";
            if (!ending && m_markdown)
                m_out += std::string(static_cast<std::size_t>(name[1] - '0'), '#') + " ";
        } else if (name == "p" || name == "div" || name == "section" || name == "article" || name == "table" ||
                   name == "ul" || name == "ol" || name == "blockquote" || name == "header" || name == "footer" ||
                   name == "main" || name == "nav") {
            // Written at both start and end. Nested blocks pile up breaks, which tidy later
            // reduces to one empty line.
            m_out += "\n\n";
        } else if (name == "br") {
            if (!ending)
                m_out += "\n";
        } else if (name == "tr") {
            m_out += "\n";
        } else if (name == "li" && !ending) {
            m_out += m_markdown ? "\n- " : "\n• ";
        } else if (name == "td" || name == "th") {
            // The mark goes before a cell, so a row with cells a and b gives " | a | b", and tidy
            // drops the leading blank.
            m_out += ending ? "" : " | ";
        } else if (name == "pre") {
            // Set before the children are written, so text keeps their line breaks and a `code`
            // inside gets no backticks within the fence.
            m_in_pre = !ending;
            m_out += m_markdown ? "\n\n```\n" : "\n\n";
        } else if (m_markdown && (name == "strong" || name == "b")) {
            m_out += "**";
        } else if (m_markdown && (name == "em" || name == "i")) {
            m_out += "_";
        } else if (m_markdown && name == "code" && !m_in_pre) {
            m_out += "`";
        } else if (m_markdown && name == "a") {
            if (!ending) {
                // The address is held until the end tag: a link to /x around y becomes "[y](/x)".
                // It is copied as written, so relative addresses stay relative. An anchor without
                // an address leaves only its text.
                m_link = attribute(node, "href");
                if (!m_link.empty())
                    m_out += "[";
            } else if (!m_link.empty()) {
                m_out += "](" + m_link + ")";
                m_link.clear();
            }
        }
    }

    static std::string attribute(xmlNode *node, const char *name)
    {
        // xmlGetProp returns a fresh copy that the caller must free. A missing attribute and an
        // empty one both come back as an empty string.
        xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
        if (!value)
            return {};
        std::string text{reinterpret_cast<const char *>(value)};
        xmlFree(value);
        return text;
    }

    const bool m_markdown;
    const std::atomic<bool> *m_abort;
    std::size_t m_steps{0};
    bool m_in_pre{false};
    std::string m_link;
    std::string m_out;
};

}  // namespace

// The page is read by libxml2's HTML parser, which forgives broken markup and decodes every entity.
// The bytes are taken as UTF-8, as they were fetched.
std::string html_to_text(const std::string &html, bool markdown, const std::atomic<bool> *abort)
{
    static std::once_flag parser_ready;
    std::call_once(parser_ready, [] { xmlInitParser(); });  // libxml2 wants it once, before threads share it
    constexpr int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    // The pointer frees the whole tree on each return path; NONET keeps the parser itself from
    // loading anything over the network.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document{
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options), &xmlFreeDoc};
    if (!document)
        return {};
    TextWriter writer{markdown, abort};
    // An empty string stands for a stopped conversion as well as for a page without text, so
    // callers that pass a flag must check it themselves.
    if (!writer.write(xmlDocGetRootElement(document.get())))
        return {};
    return writer.result();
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

    // Permission is asked before any connection is opened.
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
    // The check above sees only the first address; this holds redirects to the same two schemes.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    // Connecting gets at most 15 s of the total: a timeout of 10 leaves 10, one of 120 leaves 15.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(timeout_s, 15L));
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; fernwick/" FERNWICK_VERSION ")");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    // libcurl calls the progress function only when this is switched off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &download);
    framework::curl::HeaderList headers;
    framework::curl::append(headers, format == "html"
                                         ? "Accept: text/html,*/*;q=0.8"
                                         : "Accept: text/markdown,text/plain;q=0.9,text/html;q=0.8,*/*;q=0.5");
    // libcurl keeps a pointer to the list and does not copy it, so `headers` has to live until the
    // transfer is done.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    const auto code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The string belongs to the curl handle and is null when the server sent no type, hence the
    // copy and the fallback.
    char *type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    download.content_type = type ? lower(type) : "";

    // A stop and an oversized body also surface as curl errors. Both are tested before `code` so
    // that the caller gets the real cause.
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
    // `rfind(prefix, 0) == 0` means "starts with". An answer without a type passes and is returned
    // as it came.
    if (download.content_type.rfind("image/", 0) == 0 || download.content_type.rfind("audio/", 0) == 0 ||
        download.content_type.rfind("video/", 0) == 0 || download.content_type == "application/octet-stream")
        return fetch_error("The address answered with " + download.content_type + ", which is not text");

    // Matches "text/html; charset=utf-8" as well as "application/xhtml+xml".
    const bool is_html = download.content_type.find("html") != std::string::npos;
    std::string output = download.body;
    if (is_html && format != "html")
        output = html_to_text(download.body, format == "markdown", context.abort);
    // Checked again because a stopped conversion returns an empty string, which would otherwise
    // look like an empty page.
    if (context.abort && context.abort->load())
        return ApiError{499, "MessageAbortedError", "The fetch was stopped"};
    // `bytes` is the size of the downloaded body, not of the converted output.
    return ToolResult{
        output,
        url + " (" + download.content_type + ")",
        {{"url", url}, {"format", format}, {"contentType", download.content_type}, {"bytes", download.body.size()}}};
}

}  // namespace fernwick
