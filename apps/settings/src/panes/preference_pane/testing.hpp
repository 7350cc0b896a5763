#pragma once
// Test helpers of the preference pages: a private configuration home, the settings file in it, and a log capture.

#include "page_workers/testing/environment.hpp"
#include "test_support/temp_home.hpp"
#include "vorn_log/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace settings::panes::testing {

// XDG_CONFIG_HOME, XDG_STATE_HOME and HOME point into a new temporary directory while the object lives. The
// environment is changed only with every worker joined (page_workers/testing/environment.hpp): declare it before
// the pages, whose saves and reads run on workers.
class TempConfig {
public:
    TempConfig() : env_(variables(dir_.path())) {}

    [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path settings_file() const { return root() / "config" / "vorn" / "settings.json"; }

    void write_settings(const std::string& text) const
    {
        std::filesystem::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << text;
    }
    [[nodiscard]] std::string read_settings() const
    {
        std::ifstream in(settings_file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Changes with every replacement of the file (inode and modification time).
    [[nodiscard]] std::optional<std::pair<ino_t, std::int64_t>> settings_identity() const
    {
        struct stat st{};
        if (::stat(settings_file().c_str(), &st) != 0) {
            return std::nullopt;
        }
        return std::pair{st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }

private:
    static page_workers::testing::ScopedEnvironment::Changes variables(const std::filesystem::path& root)
    {
        return {{"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_STATE_HOME", (root / "state").string()},
                {"HOME", (root / "home").string()}};
    }

    // Removed after the environment is back (members go in reverse order), when no worker can still write into it.
    test_buses::TempDir dir_{"vorn-pages"};
    page_workers::testing::ScopedEnvironment env_;
};

// A sink that keeps what it is given, read under the lock the loggers write under: the page's workers log while the
// test reads.
class CapturedLines final : public spdlog::sinks::base_sink<std::mutex> {
public:
    [[nodiscard]] std::string text()
    {
        const std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        text_.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

private:
    std::string text_;
};

// Everything logged while the object lives.
class LogCapture {
public:
    LogCapture() { vorn_log::set_sink(sink_); }
    ~LogCapture() { vorn_log::set_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    [[nodiscard]] std::string text() const { return sink_->text(); }

private:
    std::shared_ptr<CapturedLines> sink_ = std::make_shared<CapturedLines>();
};

}  // namespace settings::panes::testing
