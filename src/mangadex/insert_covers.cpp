/*
 * Downloads the chosen covers of a series and bakes each into its CBZ volume, one volume after
 * another. insert_covers walks the volume list and hands each volume that has a chosen cover to
 * insert_cover, which gets the image through fetch_cover and passes it to rewrite_cbz_with_cover.
 * A failure stays with its volume: it is logged and left out of the returned list, and the walk
 * goes on.
 */
#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "http/reason_phrase.h"
#include "image/image.h"
#include "mangadex/md_client.h"

namespace kavrel::mangadex {

namespace {

// No real cover comes near this; a larger answer is not a cover.
constexpr std::size_t MAX_COVER_BYTES = 32u << 20;

bool is_cover_image(std::span<const std::uint8_t> bytes) {
    // Judged from the bytes themselves, so the ending of the file name or URL has no say.
    switch (image::sniff_format(bytes)) {
        case image::Format::Jpeg:
        case image::Format::Png:
        case image::Format::Webp:
        case image::Format::Gif:
            return true;
        default:
            return false;
    }
}

// One attempt: the body of a 2xx answer that holds an image, or the reason it failed.
Result<std::string> fetch_cover(const http::Client& client, const std::string& url) {
    http::Request request;
    request.url = url;
    auto answer = TRY(client.send(request, http::ReadBody::OnSuccess));
    if (answer.status < 200 || answer.status > 299)
        return fail(fmt::format("HTTP status {} for url ({})", http::status_text(answer.status), url));
    if (answer.body_error) return fail(*answer.body_error);
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(answer.body.data()), answer.body.size());
    if (!is_cover_image(bytes)) return fail("the answer is not a JPEG, PNG, WebP or GIF image");
    return std::move(answer.body);
}

}  // namespace

Status insert_cover(const http::Client& client, const std::filesystem::path& volume, const ChosenCover& cover) {
    std::optional<std::string> body;
    std::string last_error;
    // Any failure of fetch_cover uses up an attempt, a 404 as much as a lost connection; only the
    // last error is kept for the message.
    for (int attempt = 1; attempt <= 3 && !body; ++attempt) {
        auto fetched = fetch_cover(client, cover.url);
        if (fetched) {
            body = std::move(*fetched);
        } else {
            last_error = std::move(fetched).error();
            retry_pause(attempt);
        }
    }
    if (!body) return fail("cover fetch failed after retries: " + last_error);
    // Only the download is retried. An exception from the rewrite becomes a failed Status, so it
    // cannot end the loop over the other volumes in insert_covers.
    try {
        return rewrite_cbz_with_cover(volume, cover_entry_name(cover.locale, cover.file_name),
                                      std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

std::vector<std::pair<std::int64_t, std::string>> insert_covers(const CoverMap& covers, const VolumeList& volumes,
                                                                const CoverProgress& progress) {
    const std::uint64_t n = volumes.size();
    std::vector<std::pair<std::int64_t, std::string>> added;
    if (volumes.empty() || covers.empty()) {
        // The caller still sees progress reach its end. progress must hold a callable, as an empty
        // std::function throws when called.
        progress(n, n);
        return added;
    }
    http::Client downloads = client(MAX_COVER_BYTES);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Counts the volumes already dealt with, skipped and failed ones included: 3 volumes give
        // (0, 3), (1, 3), (2, 3) and, after the loop, (3, 3).
        progress(i, n);
        const auto& [number, path] = volumes[i];
        auto it = covers.find(number);
        if (it == covers.end()) {
            fmt::print(stderr, "[covers] volume {}: no MangaDex cover resolved for this volume\n", number);
            continue;
        }
        if (auto done = insert_cover(downloads, path, it->second); done) added.emplace_back(number, it->second.url);
        else fmt::print(stderr, "[covers] volume {}: cover insert failed: {}\n", number, done.error());
    }
    progress(n, n);
    return added;
}

}  // namespace kavrel::mangadex
