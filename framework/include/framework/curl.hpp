#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

// Owning handles for libcurl objects: each is released once, on every path out.
namespace framework::curl {

struct EasyCleanup {
    void operator()(CURL *easy) const noexcept { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct HeaderListCleanup {
    void operator()(curl_slist *list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

// Appends one header line; the list keeps its earlier lines when curl runs out of memory.
inline void append(HeaderList &list, const char *line)
{
    if (curl_slist *grown = curl_slist_append(list.get(), line)) {
        list.release();
        list.reset(grown);
    }
}

// The value of response header `name` in the last response `easy` received (of its last line when
// the header came more than once), with the blanks around it trimmed; nothing when it is absent.
inline std::optional<std::string> response_header(CURL *easy, const char *name)
{
    curl_header *header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return std::nullopt;
    if (header->amount > 1 && curl_easy_header(easy, name, header->amount - 1, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return std::nullopt;
    return std::string{header->value};
}

}  // namespace framework::curl
