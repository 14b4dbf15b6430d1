#pragma once
// Owning holders for libcurl's handles, so every handle is released on every path.

#include <curl/curl.h>
#include <memory>

namespace tb::platform {

template <auto release>
struct ReleaseWith {
    template <typename Handle>
    void operator()(Handle* handle) const
    {
        release(handle);
    }
};

using CurlEasy = std::unique_ptr<CURL, ReleaseWith<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, ReleaseWith<curl_multi_cleanup>>;
using CurlHeaderList = std::unique_ptr<curl_slist, ReleaseWith<curl_slist_free_all>>;
using CurlUrl = std::unique_ptr<CURLU, ReleaseWith<curl_url_cleanup>>;
using CurlText = std::unique_ptr<char, ReleaseWith<curl_free>>;

}  // namespace tb::platform
