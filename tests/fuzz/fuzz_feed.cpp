// The release feed as the update check reads it: the manifest, this
// platform's archive, and the offer written back to the page (which
// serialises the whole document).
#include "tests/fuzz/fuzz_input.h"
#include "update/manifest.h"

using namespace pensly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = update::readManifest(fuzz::asText(data, size));
    if (!manifest) return 0;
    const update::PlatformFacts facts;
    (void)update::resolveRelease(*manifest, facts, std::nullopt);
    (void)update::resolveRelease(*manifest, facts, std::string("linux"));
    auto current = Version::parse("0.1.0");
    if (current) (void)update::shouldOffer(manifest->version, *current, false);
    update::UpdateOffer offer;
    offer.version = manifest->version.text();
    if (manifest->pubDate) offer.date = formatRfc3339(*manifest->pubDate);
    offer.body = manifest->notes;
    offer.rawJson = manifest->raw;
    (void)update::writeUpdateOffer(offer);
    return 0;
}
