#pragma once

#include <curl/curl.h>

#include <memory>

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

}  // namespace framework::curl
