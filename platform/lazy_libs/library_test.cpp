/*
 * Checks that the loader answers null for a library that cannot be opened or a name it lacks, and
 * that the curl forwarders hand each kind of option value, and getinfo's pointer, to libcurl
 * unchanged.
 */
#include "lazy_libs/library.hpp"

#include "test_buses/temp_dir.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(LazyLibrary, AMissingLibraryOrFunctionIsFoundAsNullEveryTime)
{
    lazy_libs::Library missing("libvorn-no-such-library.so.0");
    EXPECT_EQ(missing.find<decltype(::curl_version)>("curl_version"), nullptr);
    // The failed open is not retried, so the second look-up is null as well.
    EXPECT_EQ(missing.find<decltype(::curl_version)>("curl_version"), nullptr);

    lazy_libs::Library curl("libcurl.so.4");
    EXPECT_EQ(curl.find<decltype(::curl_version)>("curl_no_such_function"), nullptr);
    auto* version = curl.find<decltype(::curl_version)>("curl_version");
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(std::string(version()).starts_with("libcurl/"));
}

// The write callback appends what libcurl hands over; returning the full byte count tells libcurl
// that every byte was taken.
size_t keep(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Each kind of option value reaches libcurl as the type it reads: a string, a callback with its data, a curl_off_t
// and a long; the information asked for comes back through its pointer.
TEST(LazyCurl, OptionsOfEveryKindAndInformationPassThrough)
{
    const test_buses::TempDir dir;
    const auto file = dir.path() / "body";
    std::ofstream(file) << "0123456789";

    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    std::string body;
    const std::string url = "file://" + file.string();
    ASSERT_EQ(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body), CURLE_OK);
    // Goes through the curl_off_t branch: resuming at byte 4 of "0123456789" leaves "456789", six
    // bytes, which the size check below reads back.
    ASSERT_EQ(curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, curl_off_t{4}), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(handle), CURLE_OK);
    EXPECT_EQ(body, "456789");
    curl_off_t size = -1;
    ASSERT_EQ(curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &size), CURLE_OK);
    EXPECT_EQ(size, 6);

    body.clear();
    // 1L goes through the long branch; with no body asked for, `body` stays empty.
    ASSERT_EQ(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
    EXPECT_EQ(body, "");
    curl_easy_cleanup(handle);
}

}  // namespace
