/*
 * Reads and changes storage on behalf of the page model. A local reading scans the configured
 * roots and, when there is a cache root, also previews a cache cleanup. Cleanup and tool launches
 * are passed straight to their libraries. Each synced snapshot or eviction opens its own
 * connection to the sync storage service.
 */
#include "panes/storage/storage_backend.hpp"

#include "vorn_log/log.hpp"
#include "vorn_try/vorn_try.hpp"

#include <utility>

namespace settings::panes::storage {

LocalReading SystemStorageBackend::read_local(std::stop_token stop)
{
    LocalReading reading;
    reading.roots = options_.roots();
    reading.snapshot = desk_rules::storage::scan_storage(reading.roots, stop, options_.limits);
    // With no cache root there is no preview and no preview error.
    if (reading.roots.cache_root) {
        auto preview = desk_rules::storage::preview_cache_cleanup(*reading.roots.cache_root, stop, options_.limits);
        // A failed preview does not fail the reading. The error is logged and kept next to the
        // snapshot that was scanned.
        if (preview) {
            reading.preview = std::move(*preview);
        } else {
            VORN_WARN("storage_preview", "cache preview failed: {}", preview.error());
            reading.preview_error = std::move(preview.error());
        }
    }
    return reading;
}

std::expected<CleanupReport, CleanupError> SystemStorageBackend::apply_cleanup(const CleanupPreview& preview,
                                                                               std::span<const std::size_t> indices)
{
    return desk_rules::storage::apply_cleanup(preview, indices);
}

std::expected<SyncedStorageSnapshot, std::string> SystemStorageBackend::synced_snapshot()
{
    // A failed connection returns its error from this call; each call connects anew with the
    // configured socket and timeouts.
    VORN_TRY(auto client, synced_files::storage::StorageClient::connect(options_.socket, options_.timeouts));
    return client.snapshot();
}

std::expected<EvictionReport, std::string> SystemStorageBackend::evict(std::span<const EvictionSelection> selection)
{
    VORN_TRY(auto client, synced_files::storage::StorageClient::connect(options_.socket, options_.timeouts));
    return client.evict(selection);
}

// Only the launch status is returned; nothing about the tool is kept here.
system_ops::Status SystemStorageBackend::open_tool(Tool tool) { return system_ops::tool_intent::open_tool(tool); }

}  // namespace settings::panes::storage
